/*
 * Exercises the item operations on fresh temporary folders: each test writes files with
 * TempFolder, runs one operation, then checks LastErrorCode and what is on disk, after failures as
 * well as successes. Failures are checked only as nonzero, never as particular error numbers.
 */
#include "RunRegistry.h"
#include "FolderItem.h"
#include "PosixFile.h"
#include "TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {
// lstat so a link reports its own mode; st starts zeroed, so a missing path gives 0.
mode_t Mode(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode;
}
}  // namespace

TEST(FolderItemOperations, CopyFileToCopiesFilesReplacingFilesButNeverFolders) {
  TempFolder t;
  TempFolder::WriteFile(t / "src", "content");
  ::chmod((t / "src").c_str(), 0750);
  FolderItem src(t / "src");

  src.CopyFileTo(FolderItem(t / "new"));
  EXPECT_EQ(src.LastErrorCode(), 0);
  EXPECT_EQ(TempFolder::ReadFile(t / "new"), "content");
  EXPECT_EQ(Mode(t / "new") & 0777, 0750u);

  // The old content is longer than the new, so a leftover tail would show if the copy did not
  // truncate.
  TempFolder::WriteFile(t / "old", "longer old content");
  src.CopyFileTo(FolderItem(t / "old"));
  EXPECT_EQ(src.LastErrorCode(), 0);
  EXPECT_EQ(TempFolder::ReadFile(t / "old"), "content");

  TempFolder::WriteFile(t / "dir/inside", "i");
  // A folder at dest must refuse the copy and keep its contents.
  src.CopyFileTo(FolderItem(t / "dir"));
  EXPECT_NE(src.LastErrorCode(), 0);
  EXPECT_EQ(TempFolder::ReadFile(t / "dir/inside"), "i");

  FolderItem missing(t / "missing");
  missing.CopyFileTo(FolderItem(t / "x"));
  EXPECT_NE(missing.LastErrorCode(), 0);
  EXPECT_FALSE(TempFolder::Exists(t / "x"));
  src.CopyFileTo(FolderItem(t / "no/such/folder/x"));
  EXPECT_NE(src.LastErrorCode(), 0);
  // No temporary name beginning ".nxpart" may be left behind by the failed copies.
  for (const auto& e : fs::directory_iterator(t.Path()))
    EXPECT_EQ(e.path().filename().string().find(".nxpart"), std::string::npos);
}

TEST(FolderItemOperations, CopyFileToCopiesALinkAsALinkAndAFolderWithoutContent) {
  TempFolder t;
  TempFolder::WriteFile(t / "folder/a", "a");
  // A relative target, so comparing read_symlink with "folder/a" shows the link text was copied
  // rather than resolved.
  ASSERT_EQ(::symlink("folder/a", (t / "link").c_str()), 0);
  FolderItem link(t / "link");
  link.CopyFileTo(FolderItem(t / "link2"));
  EXPECT_EQ(link.LastErrorCode(), 0);
  EXPECT_EQ(fs::read_symlink(t / "link2").string(), "folder/a");

  FolderItem folder(t / "folder");
  folder.CopyFileTo(FolderItem(t / "copy"));
  EXPECT_EQ(folder.LastErrorCode(), 0);
  EXPECT_TRUE(fs::is_directory(t / "copy"));
  EXPECT_TRUE(fs::is_empty(t / "copy"));
  // Copying the folder again fails because the first copy now stands at dest.
  folder.CopyFileTo(FolderItem(t / "copy"));
  EXPECT_NE(folder.LastErrorCode(), 0);
}

TEST(FolderItemOperations, MoveFileToMovesButNeverOverwrites) {
  TempFolder t;
  TempFolder::WriteFile(t / "a/f", "f");
  FolderItem a(t / "a");
  a.MoveFileTo(FolderItem(t / "b"));
  EXPECT_EQ(a.LastErrorCode(), 0);
  EXPECT_EQ(TempFolder::ReadFile(t / "b/f"), "f");
  EXPECT_FALSE(TempFolder::Exists(t / "a"));

  TempFolder::WriteFile(t / "x", "x");
  TempFolder::WriteFile(t / "y", "y");
  FolderItem x(t / "x");
  // Moving over an existing file fails and both files keep their content.
  x.MoveFileTo(FolderItem(t / "y"));
  EXPECT_NE(x.LastErrorCode(), 0);
  EXPECT_EQ(TempFolder::ReadFile(t / "x"), "x");
  EXPECT_EQ(TempFolder::ReadFile(t / "y"), "y");
}

TEST(FolderItemOperations, MoveFileToCrossesFileSystems) {
  TempFolder t;
  struct statfs a {}, b {};
  // Skips unless /dev/shm has a different file-system type and is writable; only then does rename
  // fail with EXDEV and the copying path run.
  if (::statfs(t.Path().c_str(), &a) != 0 || ::statfs("/dev/shm", &b) != 0 || a.f_type == b.f_type ||
      ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second file system to move to";
  // The process id keeps repeated or concurrent runs from clashing under /dev/shm.
  std::string dest = "/dev/shm/nxtest-move-" + std::to_string(::getpid());
  TempFolder::WriteFile(t / "tree/sub/file", "payload");
  ASSERT_EQ(::symlink("sub/file", (t / "tree/link").c_str()), 0);
  FolderItem tree(t / "tree");
  tree.MoveFileTo(FolderItem(dest));
  EXPECT_EQ(tree.LastErrorCode(), 0);
  EXPECT_EQ(TempFolder::ReadFile(dest + "/sub/file"), "payload");
  EXPECT_EQ(fs::read_symlink(dest + "/link").string(), "sub/file");
  EXPECT_FALSE(TempFolder::Exists(t / "tree"));
  fs::remove_all(dest);
}

TEST(FolderItemOperations, CreateAsFolderAndDelete) {
  TempFolder t;
  FolderItem d(t / "d");
  d.CreateAsFolder();
  EXPECT_EQ(d.LastErrorCode(), 0);
  EXPECT_TRUE(d.Directory());
  TempFolder::WriteFile(t / "d/f", "f");
  d.CreateAsFolder();  // exists: nothing changes
  EXPECT_NE(d.LastErrorCode(), 0);
  EXPECT_EQ(TempFolder::ReadFile(t / "d/f"), "f");
  FolderItem(t / "file-here").CreateAsFolder();
  TempFolder::WriteFile(t / "file", "x");
  FolderItem onFile(t / "file");
  onFile.CreateAsFolder();
  EXPECT_NE(onFile.LastErrorCode(), 0);
  EXPECT_EQ(TempFolder::ReadFile(t / "file"), "x");

  d.Delete();  // not empty: stays
  EXPECT_NE(d.LastErrorCode(), 0);
  EXPECT_EQ(TempFolder::ReadFile(t / "d/f"), "f");

  // The link points at the folder holding a file, so deleting the link must leave d/f in place.
  ASSERT_EQ(::symlink((t / "d").c_str(), (t / "link").c_str()), 0);
  FolderItem link(t / "link");
  link.Delete();
  EXPECT_EQ(link.LastErrorCode(), 0);
  EXPECT_FALSE(TempFolder::Exists(t / "link"));
  EXPECT_EQ(TempFolder::ReadFile(t / "d/f"), "f");

  FolderItem f(t / "d/f");
  f.Delete();
  EXPECT_EQ(f.LastErrorCode(), 0);
  d.Delete();
  EXPECT_EQ(d.LastErrorCode(), 0);
  EXPECT_FALSE(d.Exists());
  // A second delete of an item already removed reports an error.
  d.Delete();
  EXPECT_NE(d.LastErrorCode(), 0);
}

TEST(FolderItemOperations, InvisibleMeansADotNameOrListedInTheFoldersHiddenFile) {
  TempFolder t;
  TempFolder::WriteFile(t / ".dot", "");
  TempFolder::WriteFile(t / "Patch/f", "");
  // An existing entry, so the checks below show SetVisible keeps other names and adds or removes
  // only its own.
  TempFolder::WriteFile(t / ".hidden", "other\n");
  EXPECT_FALSE(FolderItem(t / ".dot").Visible());
  FolderItem patch(t / "Patch");
  EXPECT_TRUE(patch.Visible());
  patch.SetVisible(false);
  EXPECT_EQ(patch.LastErrorCode(), 0);
  EXPECT_FALSE(patch.Visible());
  // A trailing slash names the same item, since Name trims it.
  EXPECT_FALSE(FolderItem(t / "Patch/").Visible());
  EXPECT_EQ(TempFolder::ReadFile(t / "Patch/f"), "");  // still there under its name
  EXPECT_EQ(TempFolder::ReadFile(t / ".hidden"), "other\nPatch\n");
  // Hiding a name already listed leaves the file byte for byte as it was.
  patch.SetVisible(false);
  EXPECT_EQ(TempFolder::ReadFile(t / ".hidden"), "other\nPatch\n");
  patch.SetVisible(true);
  EXPECT_TRUE(patch.Visible());
  EXPECT_EQ(TempFolder::ReadFile(t / ".hidden"), "other\n");
}

// Someone who can write into the folder puts links at the next temporary names: the hidden list
// is still written as a file of its own, and nothing reaches the file the links point to.
TEST(FolderItemOperations, HiddenListIsNeverWrittenThroughALinkAtItsTemporaryName) {
  TempFolder t;
  TempFolder::WriteFile(t / "Patch/f", "");
  TempFolder::WriteFile(t / "victim", "untouched");
  // Predicts the next temporary names by assuming the counter after the last '-' goes up by one:
  // if the last name ended in 7, links are planted at the stem with 8 through 12.
  const std::string last = RunRegistry::UniqueName(".nxpart-");
  const std::string stem = last.substr(0, last.rfind('-') + 1);
  const int next = std::stoi(last.substr(last.rfind('-') + 1)) + 1;
  for (int k = next; k < next + 5; ++k)
    ASSERT_EQ(::symlink((t / "victim").c_str(), (t / (stem + std::to_string(k))).c_str()), 0);
  FolderItem patch(t / "Patch");
  patch.SetVisible(false);
  EXPECT_EQ(patch.LastErrorCode(), 0);
  EXPECT_EQ(TempFolder::ReadFile(t / ".hidden"), "Patch\n");
  EXPECT_EQ(TempFolder::ReadFile(t / "victim"), "untouched");
  // The list must end up a file of its own, not a link left at a temporary name.
  EXPECT_FALSE(fs::is_symlink(t / ".hidden"));
}

TEST(FolderItemOperations, IsWriteable) {
  TempFolder t;
  TempFolder::WriteFile(t / "f", "");
  EXPECT_TRUE(FolderItem(t.Path()).IsWriteable());
  EXPECT_TRUE(FolderItem(t / "f").IsWriteable());
  EXPECT_FALSE(FolderItem(t / "missing").IsWriteable());
  // An existing item that this user is expected not to be able to change.
  EXPECT_FALSE(FolderItem("/proc/1").IsWriteable());
}
