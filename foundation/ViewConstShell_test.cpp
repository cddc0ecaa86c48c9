/*
 * These tests run ViewConst's shell routines with a HelperBundle in scope and read back its
 * recorded chmod calls and its helper folder. They check that a name full of shell characters
 * reaches chmod whole and that only the item itself is opened to all users. They also check that
 * empty, relative or absent items make no call at all. The remaining tests expand archives into an
 * existing folder, over a replaced one, into a new nested one and from a self-extracting file.
 * They end with failures that must not write outside the target or delete the existing folder.
 */
#include "BundleBuilder.h"
#include "HelperBundle.h"
#include "TempFolder.h"
#include "ViewConstShell.h"
#include "ZipShapes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

using namespace ViewConst;
namespace fs = std::filesystem;

namespace {
void WriteZip(const std::string& path, const ZipEntries& entries) { TempFolder::WriteFile(path, MakeZip(entries)); }
// Builds an archive entry from a path and content; the two other fields stay false and 0 in every
// entry here.
ZipEntry File(const std::string& path, const std::string& content) { return {path, content, false, 0}; }
}  // namespace

TEST(ViewConstShell, AllUsersFullAccessOpensTheItemAloneWhateverItsName) {
  HelperBundle shell;
  TempFolder t;
  // The name holds a quote, $HOME, backticks and "; rm -rf". If the shell split or expanded it,
  // chmod would reach other paths or none, and the single recorded call would not equal the name.
  const std::string odd = t / "it's a $HOME `id` \"folder\"; rm -rf x";
  TempFolder::WriteFile(odd + "/inner", "i");
  ::chmod(odd.c_str(), 0700);
  ::chmod((odd + "/inner").c_str(), 0600);
  AllUsersFullAccess(odd);
  EXPECT_EQ(TempFolder::Mode(odd), 0777u);
  EXPECT_EQ(TempFolder::Mode(odd + "/inner"), 0600u);
  EXPECT_EQ(shell.ChmodCalls(), std::vector<std::string>{odd});

  shell.ClearChmodCalls();
  AllUsersFullAccess("");
  AllUsersFullAccess("relative/path");
  AllUsersFullAccessOnMac(std::nullopt);
  EXPECT_TRUE(shell.ChmodCalls().empty());
  // A missing absolute path still yields an item, so chmod runs; its failure is swallowed by the
  // routine's catch.
  AllUsersFullAccess(t / "missing");  // runs, fails quietly
  EXPECT_EQ(shell.ChmodCalls().size(), 1u);

  TempFolder::WriteFile(t / "dir/file", "f");
  ::chmod((t / "dir").c_str(), 0700);
  ::chmod((t / "dir/file").c_str(), 0600);
  AllUsersFullAccessOnMac(FolderItem(t / "dir"));
  EXPECT_EQ(TempFolder::Mode(t / "dir"), 0777u);
  EXPECT_EQ(TempFolder::Mode(t / "dir/file"), 0600u);
}

TEST(ViewConstShell, ZipFileToFolderExpandsThroughTheDittoHelper) {
  HelperBundle shell;
  ASSERT_TRUE(fs::exists(shell.HelpersPath() + "/ditto")) << "the build's helpers are missing";
  TempFolder t;
  const std::string archive = t / "choice 'one' $x.zip";
  WriteZip(archive, {File("App/new.txt", "new")});
  const std::string folder = t / "Target Folder_Choice";

  // Without replace, the existing folder is expanded into as it is, so old.txt stays next to the
  // new entry.
  TempFolder::WriteFile(folder + "/old.txt", "old");
  EXPECT_TRUE(ZipFileToFolder(archive, folder, false));
  EXPECT_EQ(TempFolder::ReadFile(folder + "/old.txt"), "old");
  EXPECT_EQ(TempFolder::ReadFile(folder + "/App/new.txt"), "new");

  EXPECT_TRUE(ZipFileToFolder(archive, folder, true));
  EXPECT_FALSE(TempFolder::Exists(folder + "/old.txt"));
  EXPECT_EQ(TempFolder::ReadFile(folder + "/App/new.txt"), "new");

  // Neither "made" nor the target exists. The expansion goes to a staging folder beside the name
  // and takes the name only once it is whole.
  EXPECT_TRUE(ZipFileToFolder(archive, t / "made/on the way", true));
  EXPECT_EQ(TempFolder::ReadFile(t / "made/on the way/App/new.txt"), "new");

  // A self-extracting archive (a stub in front, offsets counting from the zip), another archive in
  // its comment: the helper expands the zip as it would without them.
  const std::string sfx = t / "setup.sfx";
  // A 4096-byte stub sits in front of the zip, and its comment holds a second zip.
  TempFolder::WriteFile(sfx, ZipShapes::WithPrefix(ZipShapes::WithComment(MakeZip({File("App/sfx.txt", "sfx")}),
                                                                          MakeZip({File("other.txt", "o")})),
                                                   ZipShapes::Stub(4096)));
  EXPECT_TRUE(ZipFileToFolder(sfx, t / "sfx", false));
  EXPECT_EQ(TempFolder::ReadFile(t / "sfx/App/sfx.txt"), "sfx");
  EXPECT_FALSE(TempFolder::Exists(t / "sfx/other.txt"));
}

TEST(ViewConstShell, ZipFileToFolderFailures) {
  HelperBundle shell;
  TempFolder t;
  TempFolder::WriteFile(t / "damaged.zip", "PK\x03\x04 and then nothing useful");
  // The entry "../escaped" would land beside the targets; the check after the call shows that
  // nothing got out.
  WriteZip(t / "evil.zip", {File("../escaped", "x")});
  WriteZip(t / "good.zip", {File("f", "x")});
  TempFolder::WriteFile(t / "existing/keep", "k");

  EXPECT_FALSE(ZipFileToFolder(t / "damaged.zip", t / "out1", false));
  EXPECT_FALSE(ZipFileToFolder(t / "missing.zip", t / "out2", false));
  EXPECT_FALSE(ZipFileToFolder(t / "evil.zip", t / "out3", false));
  EXPECT_FALSE(TempFolder::Exists(t / "escaped"));
  // An end record announcing an entry that is not there: the helper exits with a failure.
  TempFolder::WriteFile(t / "hollow.zip", std::string("PK\x05\x06\0\0\0\0\x01\0\x01\0\x2e\0\0\0\0\0\0\0\0\0", 22));
  EXPECT_FALSE(ZipFileToFolder(t / "hollow.zip", t / "out4", false));

  // Empty or relative paths: False at once, and the existing folder is not deleted first.
  EXPECT_FALSE(ZipFileToFolder("good.zip", t / "existing", true));
  EXPECT_FALSE(ZipFileToFolder("", t / "existing", true));
  EXPECT_FALSE(ZipFileToFolder(t / "good.zip", "existing", true));
  EXPECT_FALSE(ZipFileToFolder(t / "good.zip", "", true));
  EXPECT_EQ(TempFolder::ReadFile(t / "existing/keep"), "k");
}
