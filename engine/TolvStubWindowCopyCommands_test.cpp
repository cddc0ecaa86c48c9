/*
 * Tests the copy-command text that the window keeps in fPostCopy: entries are split at "|", each
 * is "key=value", and both PreInstallCopy and PostInstallCopy read that same field. The fixture
 * builds an installed target folder holding readme.txt and Lib/a.txt, Lib/b.txt; each test stages
 * files in the sandbox, sets the text and runs one method. The results are then checked on disk
 * and through the messages registered on shown before the call. PreInstallCopy acts only on the
 * preinstalldelete and preinstallcopy keys and shows nothing, while PostInstallCopy skips those
 * keys and reports bad entries as it goes.
 */
#include "EngineTestSupport.h"
#include "GlobalsNyMessages.h"
#include "HelperBundle.h"
#include "TolvStubWindow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

class CopyCommands : public ::testing::Test {
protected:
  CopyCommands() {
    // The target is absolute and inside the sandbox's temp folder, so copy keys, which are
    // relative to it, resolve to these staged files.
    win.fTargetFolder = sandbox.Tmp() / "Apps/MyApp";
    fs::create_directories(win.fTargetFolder + "/Lib");
    TempFolder::WriteFile(win.fTargetFolder + "/readme.txt", "installed readme");
    TempFolder::WriteFile(win.fTargetFolder + "/Lib/a.txt", "a");
    TempFolder::WriteFile(win.fTargetFolder + "/Lib/b.txt", "b");
  }
  // Turns a sandbox-relative name into an absolute path; T("old") is sandbox.Tmp() + "/old".
  std::string T(const std::string& rel) const { return sandbox.Tmp() / rel; }
  void Post(const std::string& commands) {
    win.fPostCopy = commands;
    win.PostInstallCopy();
  }
  // Uses the same fPostCopy field as Post: one command text serves both methods.
  void Pre(const std::string& commands) {
    win.fPostCopy = commands;
    win.PreInstallCopy();
  }

  EngineSandbox sandbox;
  ShownMessages shown;
  TolvStubWindow win;
};

// Title and blank line that begin every install-error message checked through shown.ExpectMessage.
const std::string kError = "Install Error\n\n";

// No message is registered and nothing is staged, so an empty text must run through both methods
// without effect.
TEST_F(CopyCommands, EmptyTextDoesNothingInEitherMethod) {
  Pre("");
  Post("");
}

TEST_F(CopyCommands, PreInstallDeleteRemovesFolderWithContentOrFile) {
  TempFolder::WriteFile(T("old/deep/x.txt"), "x");
  TempFolder::WriteFile(T("file.txt"), "f");
  TempFolder::WriteFile(T("keep.txt"), "k");
  // Keys match in any letter case, and the closing empty preinstalldelete does nothing; a folder
  // goes with everything inside it.
  Pre("preinstalldelete=" + T("old") + "|PreInstallDelete=" + T("file.txt") + "|preinstalldelete=");
  EXPECT_FALSE(fs::exists(T("old")));
  EXPECT_FALSE(fs::exists(T("file.txt")));
  EXPECT_TRUE(fs::exists(T("keep.txt")));
}

TEST_F(CopyCommands, PreInstallCopyOnlyWhereNothingStandsAndNeverShowsAMessage) {
  TempFolder::WriteFile(T("src/f.txt"), "new");
  TempFolder::WriteFile(T("src/sub/g.txt"), "g");
  TempFolder::WriteFile(T("taken.txt"), "old");
  // Covers, in order, a file copy whose third ";" field is dropped, a folder copy, a taken
  // destination, a missing source, a destination without a parent folder, a post-install key, and
  // an entry with no "=".
  Pre("preinstallcopy=" + T("src/f.txt") + ";" + T("copied.txt") + ";ignored" +
      "|preinstallcopy=" + T("src") + ";" + T("copiedfolder") +
      "|preinstallcopy=" + T("src/f.txt") + ";" + T("taken.txt") +
      "|preinstallcopy=" + T("missing") + ";" + T("fromMissing") +
      "|preinstallcopy=" + T("src/f.txt") + ";" + T("no/parent/x.txt") +
      "|delete=" + T("src") + "|junk|");
  EXPECT_EQ(TempFolder::ReadFile(T("copied.txt")), "new");
  EXPECT_EQ(TempFolder::ReadFile(T("copiedfolder/sub/g.txt")), "g");
  EXPECT_EQ(TempFolder::ReadFile(T("taken.txt")), "old");
  EXPECT_FALSE(fs::exists(T("fromMissing")));
  EXPECT_FALSE(fs::exists(T("no"))) << "pre-install copies create no parent folders";
  EXPECT_TRUE(fs::exists(T("src"))) << "post-install keys are not run before the installation";
}

// Before installation "UserAccount/" stays a relative path, so the file in the home folder
// survives.
TEST_F(CopyCommands, PreInstallCommandsDoNotResolveTheHomePrefix) {
  TempFolder::WriteFile(sandbox.Home() + "/victim.txt", "v");
  Pre("preinstalldelete=UserAccount/victim.txt");
  EXPECT_TRUE(fs::exists(sandbox.Home() + "/victim.txt"));
}

// commands is put before the closing copy entry; messages lists the texts expected, in the order
// they are shown.
struct MessageCase {
  const char* name;
  std::string commands;
  std::vector<std::string> messages;
};

class CopyCommandMessages : public CopyCommands, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(CopyCommandMessages, ShowsTheEntrysMessageAndGoesOn) {
  // Every case ends with a copy entry that must still run after the messages before it.
  for (const auto& m : GetParam().messages) shown.ExpectMessage(m);
  // The appended entry copies the installed readme, proving the run went on past every bad entry.
  Post(GetParam().commands + "|readme.txt=" + T("after.txt"));
  EXPECT_EQ(TempFolder::ReadFile(T("after.txt")), "installed readme");
}

// In "BlankMakesACopyKey" the key "delete " with its blank is no keyword, so it is read as a
// missing source and its name keeps the blank; a missing source is named by its last path part
// only, and "Nothing/" has an empty one.
INSTANTIATE_TEST_SUITE_P(
    Entries, CopyCommandMessages,
    ::testing::Values(
        MessageCase{"EmptyEntryBetweenBars", "createfolder=/nonexistent-never-used||", {kError + "Contact Publisher",
                                                                                        kError + "Contact Publisher"}},
        MessageCase{"KeywordWithoutValue", "Delete=", {kError + "Contact Publisher"}},
        MessageCase{"CreateFolderWithoutValue", "createfolder=", {kError + "Contact Publisher"}},
        MessageCase{"FullAccessWithoutValue", "allusersfullaccess", {kError + "Contact Publisher"}},
        MessageCase{"EmptyKeyWithValue", "=/x", {kError + "Contact Publisher"}},
        MessageCase{"PreInstallKeysIgnoredEvenEmpty", "PREINSTALLCOPY=|preinstalldelete=", {}},
        MessageCase{"BlankMakesACopyKey", "delete = /tmp/x", {kError + "Missing File: delete "}},
        MessageCase{"MissingSourceNamedByItsFileName", "Lib/none.dat=/tmp/x", {kError + "Missing File: none.dat"}},
        MessageCase{"KeyEndingInSlashHasNoName", "Nothing/=/tmp/x", {kError + "Missing File: "}}),
    [](const auto& info) { return std::string(info.param.name); });

// The value ends at its second "=", so the copy goes to cut.txt and never.txt is never touched.
TEST_F(CopyCommands, SecondEqualsSignCutsTheValue) {
  Post("readme.txt=" + T("cut.txt") + "=" + T("never.txt"));
  EXPECT_EQ(TempFolder::ReadFile(T("cut.txt")), "installed readme");
  EXPECT_FALSE(fs::exists(T("cut.txt=")));
}

// A file copy replaces the file; a folder copy adds its items to an existing folder and keeps what
// is there; missing parent folders of the destination are made.
TEST_F(CopyCommands, CopyReplacesAFileAndMergesAFolderIntoOneThatHoldsItems) {
  TempFolder::WriteFile(T("dest/readme.txt"), "old");
  TempFolder::WriteFile(T("libs/mine.txt"), "mine");
  Post("readme.txt=" + T("dest/readme.txt") + "|Lib=" + T("libs") + "|Lib=" + T("fresh/new/Lib"));
  EXPECT_EQ(TempFolder::ReadFile(T("dest/readme.txt")), "installed readme");
  EXPECT_EQ(TempFolder::ReadFile(T("libs/mine.txt")), "mine");
  EXPECT_EQ(TempFolder::ReadFile(T("libs/a.txt")), "a");
  EXPECT_EQ(TempFolder::ReadFile(T("fresh/new/Lib/b.txt")), "b") << "missing parents are created";
}

// "[folder]" at the start copies only if that folder exists, and the path ends at the next "]", so
// "]tail" is dropped; "{path}" copies only where nothing stands and drops what follows "}"; with
// both, the braces alone decide, and brackets anywhere else stay part of the name.
TEST_F(CopyCommands, ConditionFolderAndFreeDestinationDecideWhetherToCopy) {
  fs::create_directories(T("cond"));
  TempFolder::WriteFile(T("takenfile"), "t");
  fs::create_directories(T("takenfolder"));
  Post("readme.txt=[" + T("nocond") + "]" + T("c1.txt") +                // condition missing
       "|readme.txt=[" + T("cond") + "]" + T("c2.txt") + "]tail" +       // condition present
       "|readme.txt={" + T("takenfile") + "}" +                          // destination taken
       "|readme.txt={" + T("takenfolder") + "}" +
       "|readme.txt={" + T("c3.txt") + "}ignored" +                      // free destination
       "|readme.txt=[" + T("nocond") + "]{" + T("c4.txt") + "}" +        // only the braces decide
       "|readme.txt=[" + T("cond") + "]{" + T("takenfile") + "}" +
       "|readme.txt=" + T("x[y]{z}.txt"));                               // not at the start: a name
  EXPECT_FALSE(fs::exists(T("c1.txt")));
  EXPECT_EQ(TempFolder::ReadFile(T("c2.txt")), "installed readme");
  EXPECT_EQ(TempFolder::ReadFile(T("takenfile")), "t");
  EXPECT_TRUE(fs::is_empty(T("takenfolder")));
  EXPECT_EQ(TempFolder::ReadFile(T("c3.txt")), "installed readme");
  EXPECT_EQ(TempFolder::ReadFile(T("c4.txt")), "installed readme");
  EXPECT_EQ(TempFolder::ReadFile(T("x[y]{z}.txt")), "installed readme");
}

// Values resolve "UserAccount/" to the home folder in any letter case, but a key stays relative to
// the target folder: "useraccount/Gone" is looked for there, so it is reported missing.
TEST_F(CopyCommands, HomePrefixResolvedInPathsButNotInTheSource) {
  const std::string home = sandbox.Home();
  fs::create_directories(home + "/Cond");
  fs::create_directories(home + "/Gone/inner");
  TempFolder::WriteFile(home + "/gone.txt", "g");
  fs::create_directories(win.fTargetFolder + "/UserAccount");
  TempFolder::WriteFile(win.fTargetFolder + "/UserAccount/k.txt", "key stays relative");
  shown.ExpectMessage(kError + "Missing File: Gone");
  Post("useraccount/Gone=" + T("x") + "|DELETE=userACCOUNT/Gone|delete=UserAccount/gone.txt"
       "|createfolder=UserAccount/Made/Deep"
       "|readme.txt=[UserAccount/Cond]UserAccount/Made/r.txt"
       "|readme.txt={UserAccount/Made/r.txt}"
       "|UserAccount/k.txt={UserAccount/k.txt}");
  EXPECT_FALSE(fs::exists(home + "/Gone"));
  EXPECT_FALSE(fs::exists(home + "/gone.txt"));
  EXPECT_TRUE(fs::is_directory(home + "/Made/Deep"));
  EXPECT_EQ(TempFolder::ReadFile(home + "/Made/r.txt"), "installed readme");
  EXPECT_EQ(TempFolder::ReadFile(home + "/k.txt"), "key stays relative");
}

// Entries run in order, so the condition sees the folder that createfolder just made, and delete
// removes the copy made one entry earlier.
TEST_F(CopyCommands, LaterEntriesSeeWhatEarlierOnesDid) {
  Post("createfolder=" + T("made") + "|readme.txt=[" + T("made") + "]" + T("made/r.txt") +
       "|delete=" + T("made/r.txt") + "|Lib=" + T("made/Lib"));
  EXPECT_FALSE(fs::exists(T("made/r.txt")));
  EXPECT_EQ(TempFolder::ReadFile(T("made/Lib/a.txt")), "a");
}

// The working folder is an empty temp folder, so anything a relative path made would show up in
// it.
TEST_F(CopyCommands, RelativePathsDoNothing) {
  const auto before = fs::current_path();
  TempFolder cwd;
  fs::current_path(cwd.Path());
  Post("createfolder=rel/folder|readme.txt=rel/copy.txt|readme.txt={rel2/c.txt}");
  fs::current_path(before);
  EXPECT_TRUE(fs::is_empty(cwd.Path()));
}

// blocker is a file, so no folder can be made under it: two error boxes are expected, and the copy
// then reports its own failure.
TEST_F(CopyCommands, FolderThatCannotBeMadeShowsTheErrorBoxAndTheCopyStillTries) {
  TempFolder::WriteFile(T("blocker"), "a file where a folder should be");
  shown.ExpectError(GlobalsNy::MyGetString(36) + T("blocker"));
  shown.ExpectError(GlobalsNy::MyGetString(36) + T("blocker"));
  shown.ExpectMessage(kError + "File Copy Failed: readme.txt");
  Post("createfolder=" + T("blocker/sub") + "|readme.txt=" + T("blocker/sub/r.txt"));
}

TEST_F(CopyCommands, FolderCopyFailureIsReported) {
  TempFolder::WriteFile(T("plain"), "a file");
  shown.ExpectError(GlobalsNy::MyGetString(36) + T("plain"));
  shown.ExpectMessage(kError + "Folder Copy Failed: Lib");
  Post("Lib=" + T("plain/Lib"));
}

// The helper bundle records chmod calls; the missing path is still passed on, and the home file,
// first set to 0600, ends at 0777.
TEST_F(CopyCommands, AllUsersFullAccessOpensTheItemWithoutAnExistenceTest) {
  HelperBundle helpers;
  TempFolder::WriteFile(sandbox.Home() + "/shared.txt", "s");
  ::chmod((sandbox.Home() + "/shared.txt").c_str(), 0600);
  Post("allusersfullaccess=UserAccount/shared.txt|AllUsersFullAccess=" + T("absent"));
  EXPECT_EQ(helpers.ChmodCalls(), (std::vector<std::string>{sandbox.Home() + "/shared.txt", T("absent")}));
  struct stat st;
  ASSERT_EQ(::stat((sandbox.Home() + "/shared.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0777u);
}

}  // namespace
