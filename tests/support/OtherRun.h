#pragma once
// Run ids as other runs of this user have them, for tests of what is cleared and what stays.

#include "PosixFile.h"

#include <string>

struct OtherRun {
  std::string id;
  Posix::UniqueFd registration;  // held: the run lives

  // A run that lives for as long as the object does.
  static OtherRun Live();
  // A run that registered and ended without a word (killed): its registration is there, unlocked.
  static std::string Ended();
};
