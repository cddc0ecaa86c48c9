#pragma once
// Installations through StagedInstall in a sandbox of their own, for the tests of placing and
// settling: the shapes an installation takes, a run of one in a child process that may be killed at
// a chosen step, and what a folder holds.

#include "InstallJournal.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace StagedShapes {

// What the base folder holds before, what the payload brings.
struct Shape {
  const char* name;
  std::function<void(const std::string& base)> earlier;
  std::function<void(const std::string& staging)> payload;
  bool replace;  // the earlier "MyApp" is set aside before the expansion, as after the replace prompt
};
// One installation folder, several top-level items, and a merge into a folder of the user's.
extern const std::vector<Shape> kShapes;

// One whole installation of shape into base, waiting for the earlier items' removal: 0, or 2 when
// it could not start, 3 when it could not commit.
int Install(const std::string& base, const Shape& shape);
// Runs work in a child process that ends the way work ends it (outright, by the kill seam, or by
// returning); the wait status. One still running after Deadline::kChild is killed, and the test fails.
int InChild(const std::function<int()>& work);
// Every item below folder, as "path" or "path=content" for a file, "path->target" for a link, with
// its mode; sorted.
std::vector<std::string> Listing(const std::string& folder);
// True when any name at or below folder is one of ours (".nx...").
bool AnyHidden(const std::string& folder);
// The identity of the item at path (with its birth time), a link not followed; unknown when nothing is there.
InstallJournal::Identity IdOf(const std::string& path);
// What the item at path shows as a run records it: a file's kind, size and modification time, a
// folder's kind alone; unknown when nothing is there.
InstallJournal::Sign SignOf(const std::string& path);
// The n-th name with prefix of the installation whose journal this is, as its run draws them.
std::string NameOf(const InstallJournal& journal, const std::string& prefix, int n);

// A sandbox root of its own, so that the runs folder and its journals are the test's. Where this
// process may mount, the root is a file system of its own in memory: a placing and a settling sync
// their whole disk at each decision, and the kill matrices, which check names and order rather than
// the disk's durability, would wait thousands of times on whatever else the machine writes to its
// disk. Real disks are the business of the disk-image and process tests.
class Fixture : public ::testing::Test {
protected:
  TempFolder root;
  bool ownDisk = false;
  std::string base = root / "Applications";
  void SetUp() override;
  void TearDown() override;
  // The base folder emptied and laid out as the shape's earlier state.
  void Reset(const Shape& shape);
  // The two states a settling may leave: the earlier one (Listing), and the whole new installation
  // that a run of shape nobody killed makes of it.
  struct Ends {
    std::vector<std::string> earlier, installed;
  };
  Ends EndsOf(const Shape& shape);
  // The names of the journals in the runs folder.
  std::vector<std::string> Journals();
};

}  // namespace StagedShapes
