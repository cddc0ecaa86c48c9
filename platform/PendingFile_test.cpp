#include "PendingFile.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

}  // namespace

TEST(PendingFile, CommitReplacesTheFinalNameAndKeepsTheFilePrivate) {
  TempFolder tmp;
  TempFolder::WriteFile(tmp / "a.zip", "earlier");
  {
    PendingFile f(tmp.Path(), ".nxdownload-");
    ASSERT_TRUE(f.Created());
    EXPECT_EQ(f.TemporaryName().rfind(".nxdownload-", 0), 0u);
    Posix::UniqueFd w = f.Writer();
    ASSERT_TRUE(Posix::WriteAll(w.Get(), "new", 3));
    EXPECT_TRUE(f.Commit("a.zip"));
  }
  EXPECT_EQ(TempFolder::ReadFile(tmp / "a.zip"), "new");
  EXPECT_EQ(TempFolder::Names(tmp.Path()), std::vector<std::string>{"a.zip"});
  struct stat st{};
  ASSERT_EQ(::stat((tmp / "a.zip").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Whatever ends it without a commit, nothing stays: the end of its scope, a refused commit (a
// folder in the way, a name that is no file name), an explicit discard.
TEST(PendingFile, NothingStaysWithoutACommit) {
  TempFolder tmp;
  fs::create_directories(tmp / "dir.zip/inside");
  { PendingFile f(tmp.Path()); ASSERT_TRUE(f.Created()); }
  for (std::string name : {"dir.zip", "", ".", "..", "a/b"}) {
    SCOPED_TRACE(name);
    PendingFile f(tmp.Path());
    ASSERT_TRUE(f.Writer().Valid());
    EXPECT_FALSE(f.Commit(name));
    EXPECT_FALSE(f.Created());
  }
  { PendingFile f(tmp.Path()); f.Discard(); EXPECT_FALSE(f.Writer().Valid()); }
  EXPECT_EQ(TempFolder::Names(tmp.Path()), std::vector<std::string>{"dir.zip"});
  EXPECT_TRUE(fs::is_directory(tmp / "dir.zip/inside"));
}

// A name already there (planted by someone else, a link among them) is passed over, never written
// through or reused; a missing folder makes nothing.
TEST(PendingFile, TakenNamesAndMissingFoldersAreNotUsed) {
  TempFolder tmp;
  TempFolder::WriteFile(tmp / "victim", "keep");
  std::string pid = std::to_string(::getpid());
  for (int n = 1; n <= 200; ++n) {
    ASSERT_EQ(::symlink((tmp / "victim").c_str(), (tmp / (".nxplant-" + pid + "-" + std::to_string(n))).c_str()), 0);
  }
  {
    PendingFile f(tmp.Path(), ".nxplant-");
    if (f.Created()) {
      EXPECT_TRUE(Posix::WriteAll(f.Writer().Get(), "mine", 4));
      EXPECT_FALSE(fs::is_symlink(tmp / f.TemporaryName()));
    }
  }
  EXPECT_EQ(TempFolder::ReadFile(tmp / "victim"), "keep");
  PendingFile none(tmp / "missing");
  EXPECT_FALSE(none.Created());
  EXPECT_FALSE(none.Writer().Valid());
  EXPECT_FALSE(none.Commit("x"));
  EXPECT_FALSE(fs::exists(tmp / "missing"));
}

// The helpers every writer of a whole file goes through: the mode asked for (whatever the creation
// mask), a place kept for a new item only, a link replacing a file or link but never a folder.
TEST(PendingFile, WholeFilesAndLinksTakeTheirNameOnlyAsAsked) {
  TempFolder tmp;
  Posix::UniqueFd dir = Posix::Open(tmp.Path(), O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(dir);
  const mode_t old = ::umask(077);
  EXPECT_EQ(PendingFile::WriteWhole(dir.Get(), "f", "data", 0644, PendingFile::Sync::kYes), 0);
  ::umask(old);
  EXPECT_EQ(TempFolder::ReadFile(tmp / "f"), "data");
  EXPECT_EQ(TempFolder::Mode(tmp / "f"), 0644u);

  {
    PendingFile f(dir.Get(), ".nxpart-", 0600);
    ASSERT_TRUE(Posix::WriteAll(f.Fd(), "second", 6));
    EXPECT_FALSE(f.Commit("f", PendingFile::Sync::kNo, PendingFile::Place::kNew));
    EXPECT_EQ(errno, EEXIST);
  }
  EXPECT_EQ(TempFolder::ReadFile(tmp / "f"), "data");

  ASSERT_EQ(::symlink("elsewhere", (tmp / "l").c_str()), 0);
  EXPECT_EQ(PendingFile::PlaceLink(dir.Get(), "l", "f"), 0);
  EXPECT_EQ(fs::read_symlink(tmp / "l"), "f");
  EXPECT_EQ(PendingFile::PlaceLink(dir.Get(), "f", "x"), 0);
  EXPECT_TRUE(fs::is_symlink(tmp / "f"));
  fs::create_directories(tmp / "d/inside");
  EXPECT_NE(PendingFile::PlaceLink(dir.Get(), "d", "x"), 0);
  EXPECT_TRUE(fs::is_directory(tmp / "d/inside"));
  EXPECT_EQ(TempFolder::Names(tmp.Path()), (std::vector<std::string>{"d", "f", "l"}));
}

// A caller writing many files into one folder lends its descriptor: the files are made and removed
// in that folder as with a descriptor of the object's own, and the caller's stays open.
TEST(PendingFile, ABorrowedFolderDescriptorStaysTheCallers) {
  TempFolder tmp;
  Posix::UniqueFd folder = Posix::Open(tmp.Path(), O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(folder);
  {
    PendingFile kept(folder.Get(), ".nxpart-", 0640, PendingFile::Borrowed{});
    PendingFile dropped(folder.Get(), ".nxpart-", 0600, PendingFile::Borrowed{});
    ASSERT_TRUE(kept.Created() && dropped.Created());
    ASSERT_TRUE(Posix::WriteAll(kept.Fd(), "whole", 5));
    ASSERT_TRUE(Posix::WriteAll(dropped.Fd(), "half", 4));
    EXPECT_TRUE(kept.Commit("kept"));
  }
  EXPECT_EQ(TempFolder::Names(tmp.Path()), std::vector<std::string>{"kept"});
  EXPECT_EQ(TempFolder::ReadFile(tmp / "kept"), "whole");
  struct stat st {};
  EXPECT_EQ(::fstat(folder.Get(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(PendingFile::WriteWhole(folder.Get(), "after", "x", 0600), 0);
  EXPECT_EQ(TempFolder::ReadFile(tmp / "after"), "x");
}
