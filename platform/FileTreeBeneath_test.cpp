#include "OtherRun.h"
#include "FileTree.h"

#include "PosixFile.h"
#include "TempFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// A link at any level, a way up or an absolute path is refused; plain levels open.
TEST(FileTreeBeneath, OpenBeneathRefusesEveryLinkAndEveryWayOut) {
  TempFolder t;
  TempFolder::WriteFile(t / "base/a/b/here", "inside");
  TempFolder::WriteFile(t / "outside/b/here", "outside");
  fs::create_directory_symlink(t / "outside", t / "base/out");
  fs::create_directory_symlink("a", t / "base/same");
  Posix::UniqueFd base = Posix::Open(t / "base", O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(base);
  struct Case {
    std::string relative;
    bool opens;
  } cases[] = {{"a/b", true},  {"a//b/", true},  {"", true},   {"out", false},       {"out/b", false},
               {"same/b", false}, {"a/../a", false}, {"..", false}, {t / "base/a", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    Posix::UniqueFd fd = FileTree::OpenBeneath(base.Get(), c.relative);
    EXPECT_EQ(fd.Valid(), c.opens);
  }
  Posix::UniqueFd ab = FileTree::OpenBeneath(base.Get(), "a/b");
  ASSERT_TRUE(ab);
  EXPECT_EQ(FileTree::KindAt(ab.Get(), "here"), FileTree::Kind::kFile);
  EXPECT_FALSE(FileTree::OpenOwnFolder(t / "base/out"));
  EXPECT_TRUE(FileTree::OpenOwnFolder(t / "base/a/"));
}

// A path below a top folder walked to its deepest folder that is there: links only while they lead
// inside, and only a name with nothing at it counts as missing (a dangling link leads somewhere).
TEST(FileTreeBeneath, OpenDeepestInsideStopsAtTheFirstMissingLevelAndNeverLeadsOut) {
  TempFolder t;
  TempFolder::WriteFile(t / "top/a/b/here", "a/b");
  TempFolder::WriteFile(t / "top/here", "top");
  TempFolder::WriteFile(t / "outside/here", "outside");
  fs::create_directory_symlink(t / "outside", t / "top/out");
  fs::create_directory_symlink("a", t / "top/same");
  fs::create_directory_symlink(t / "outside/none", t / "top/dangling");
  Posix::UniqueFd top = Posix::Open(t / "top", O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(top);
  struct Case {
    std::string relative;
    std::string reached;  // "here" of the folder reached; "" when refused
    std::vector<std::string> missing;
  } cases[] = {
      {"a/b/new/deeper", "a/b", {"new", "deeper"}},
      {"/a//b/./", "a/b", {}},
      {"", "top", {}},
      {"new", "top", {"new"}},
      {"same/b/new", "a/b", {"new"}},
      {"out", "", {}},
      {"out/new", "", {}},
      {"dangling/new", "", {}},
      {"a/b/here/new", "", {}},
      {"new/../a", "", {}},
      {"a/b/..", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    std::vector<std::string> missing{"stale"};
    Posix::UniqueFd fd = FileTree::OpenDeepestInside(top.Get(), c.relative, missing);
    ASSERT_EQ(fd.Valid(), !c.reached.empty());
    if (!fd) continue;
    Posix::UniqueFd here = Posix::OpenAt(fd.Get(), "here", O_RDONLY);
    std::string text;
    ASSERT_TRUE(here && Posix::ReadToEnd(here.Get(), text));
    EXPECT_EQ(text, c.reached);
    EXPECT_EQ(missing, c.missing);
  }
}

// Only a regular file of the user's of at most 1 MiB counts as the hidden list; a pipe there is
// never waited on, a larger file never read.
TEST(FileTreeBeneath, HiddenListIsReadOnlyFromAPlainFileOfOurs) {
  struct Case {
    std::string name;
    std::function<void(const std::string&)> make;
    std::vector<std::string> hidden;
  } cases[] = {
      {"file", [](const std::string& p) { TempFolder::WriteFile(p, "one\n\ntwo\n"); }, {"one", "two"}},
      {"pipe", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }, {}},
      {"link", [](const std::string& p) {
         TempFolder::WriteFile(p + ".real", "one\n");
         fs::create_symlink(p + ".real", p);
       }, {}},
      {"sparse 256 MiB", [](const std::string& p) {
         TempFolder::WriteFile(p, "one\n");
         ASSERT_EQ(::truncate(p.c_str(), 256 << 20), 0);
       }, {}},
      {"someone else's", [](const std::string& p) {
         TempFolder::WriteFile(p, "one\n");
         if (::geteuid() == 0) {
           ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
         }
       }, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name == "someone else's" && ::geteuid() != 0) continue;
    TempFolder t;
    c.make(t / ".hidden");
    Posix::UniqueFd dir = Posix::Open(t.Path(), O_RDONLY | O_DIRECTORY);
    const auto names = FileTree::HiddenNamesAt(dir.Get());
    ASSERT_EQ(names.size(), c.hidden.size());
    if (!names.empty()) {
      EXPECT_EQ(names.front(), "one");
    }
  }
}

// A folder appears under its name only when filled and committed; missing levels above it come
// with it; whatever ends it uncommitted leaves the folder above as it was.
TEST(FileTreeBeneath, PendingFolderAppearsOnlyWhenCommitted) {
  TempFolder t;
  fs::create_directories(t / "top");
  TempFolder::WriteFile(t / "top/kept.txt", "k");
  {
    FileTree::PendingFolder folder(t / "top/New/Deep");
    ASSERT_TRUE(folder.Created());
    EXPECT_FALSE(TempFolder::Exists(t / "top/New"));
    TempFolder::WriteFile(folder.FillPath() + "/file", "whole");
    EXPECT_TRUE(folder.Commit());
  }
  EXPECT_EQ(TempFolder::ReadFile(t / "top/New/Deep/file"), "whole");
  EXPECT_EQ(TempFolder::Names(t / "top"), (std::vector<std::string>{"New", "kept.txt"}));

  {
    FileTree::PendingFolder failed(t / "top/Half");
    ASSERT_TRUE(failed.Created());
    TempFolder::WriteFile(failed.FillPath() + "/sub/half", "half");
  }
  EXPECT_EQ(TempFolder::Names(t / "top"), (std::vector<std::string>{"New", "kept.txt"}));

  {
    FileTree::PendingFolder raced(t / "top/Taken");
    ASSERT_TRUE(raced.Created());
    TempFolder::WriteFile(raced.FillPath() + "/mine", "m");
    TempFolder::WriteFile(t / "top/Taken/theirs", "t");
    EXPECT_FALSE(raced.Commit());
  }
  EXPECT_EQ(TempFolder::Names(t / "top/Taken"), std::vector<std::string>{"theirs"});
  EXPECT_EQ(TempFolder::Names(t / "top"), (std::vector<std::string>{"New", "Taken", "kept.txt"}));

  EXPECT_FALSE(FileTree::PendingFolder(t / "top/New").Created()) << "an existing folder is not staged";
  EXPECT_FALSE(FileTree::PendingFolder(t / "top/kept.txt/x").Created()) << "a file blocks the way";
  EXPECT_FALSE(FileTree::PendingFolder("relative/x").Created());
}

// Staging folders that a killed run left beside the name go with the next one made there; those of
// a run that still lives stay.
TEST(FileTreeBeneath, PendingFolderClearsTheStagingOfAKilledRun) {
  TempFolder t;
  const OtherRun running = OtherRun::Live();
  const std::string dead = ".nxexpand-" + OtherRun::Ended() + "-1";
  const std::string live = ".nxexpand-" + running.id + "-99";
  TempFolder::WriteFile(t / (dead + "/Half/file"), "half");
  fs::create_directories(t / live);
  {
    FileTree::PendingFolder folder(t / "New");
    ASSERT_TRUE(folder.Created());
    EXPECT_TRUE(folder.Commit());
  }
  EXPECT_EQ(TempFolder::Names(t.Path()), (std::vector<std::string>{live, "New"}));
}
