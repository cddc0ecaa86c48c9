#pragma once
// Names another user of a shared machine could take before the installer: what they put at a path
// where the installer expects to make its own private folder. Used to check that such a place is
// refused and that nothing is written through it.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

enum class Taker {
  LinkToSentinel,   // a symbolic link to a folder of the taker's (the sentinel)
  OpenFolder,       // a folder everyone may write to (mode 0777)
  PlainFile,        // a file
  OtherOwner,       // a private folder owned by another user; needs the right to change owners
};

struct TakerCase {
  const char* name;
  Taker taker;
};
// The four takers, as a table for TEST_P or a loop.
const std::vector<TakerCase>& AllTakers();

// Puts the taker's item at path (the parent folders are created); the link points at sentinel,
// which is created. False when the taker cannot be played here (OtherOwner without the right to
// change owners): the case is then skipped.
bool TakeName(const std::string& path, Taker taker, const std::string& sentinel);

// The sentinel folder still empty, and the item at path still the taker's, unchanged.
::testing::AssertionResult StillTaken(const std::string& path, Taker taker, const std::string& sentinel);
