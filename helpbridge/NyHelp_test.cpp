/*
 * Tests NyHelp's stack of dialog help topics, its showing of a topic through a launched viewer,
 * and its choice of the runtime folder inside or beside an application bundle. The dialog checks
 * read the public fields directly: fDialogHelpTopic is the number of open dialogs, and slot 0 of
 * fDialogHelpQueue holds the topic that was current before the first dialog opened. Misuse is
 * counted through a scoped override of the beep sound. The runtime-folder tests make a chosen path
 * the running executable and read the result from ViewConst::BrevaltRuntimeFolderPath. The viewer
 * test compares, in order, the events that a test help viewer on the session bus received.
 */
#include "NyHelp.h"

#include "Beep.h"
#include "FakeClock.h"
#include "HelpBridgeFixture.h"
#include "TestHelpViewer.h"
#include "ViewConstPaths.h"

#include <filesystem>

using Strings = std::vector<std::string>;

// Counts beeps instead of sounding them. fBeeps is declared before fBeep, so the counter is
// initialised before the override that increments it is installed.
class NyHelpTest : public HelpBridgeTest {
protected:
  int fBeeps = 0;
  BeepSound::ScopedOverride fBeep{[this] { ++fBeeps; }};
};

TEST_F(NyHelpTest, DialogTopicsComeBackInTheOrderTheDialogsClose) {
  NyHelp help;
  help.SetTopic("T");
  help.DialogStart("A");
  EXPECT_EQ(help.GetTopic(), "A");
  // Each DialogStart raises the depth by one (1 after A, 2 after B). Each DialogEnd lowers it and
  // makes the topic stored below current again, until T comes back at depth 0.
  EXPECT_EQ(help.fDialogHelpTopic, 1);
  help.DialogStart("B");
  EXPECT_EQ(help.GetTopic(), "B");
  EXPECT_EQ(help.fDialogHelpTopic, 2);
  help.DialogEnd();
  EXPECT_EQ(help.GetTopic(), "A");
  help.DialogEnd();
  EXPECT_EQ(help.GetTopic(), "T");
  EXPECT_EQ(help.fDialogHelpTopic, 0);
  EXPECT_EQ(fBeeps, 0);

  // The topic current when the first dialog opens is the one saved, also after a change.
  help.SetTopic("U");
  help.DialogStart("C");
  help.DialogEnd();
  EXPECT_EQ(help.GetTopic(), "U");
}

// A DialogEnd with no open dialog beeps and changes nothing: T stays current and the depth stays
// 0. After one start and two ends, the second end beeps again, giving 2 beeps in all.
TEST_F(NyHelpTest, DialogEndWithoutADialogOnlyBeeps) {
  NyHelp help;
  help.SetTopic("T");
  help.DialogEnd();
  EXPECT_EQ(fBeeps, 1);
  EXPECT_EQ(help.GetTopic(), "T");
  EXPECT_EQ(help.fDialogHelpTopic, 0);
  help.DialogStart("A");
  help.DialogEnd();
  help.DialogEnd();
  EXPECT_EQ(fBeeps, 2);
  EXPECT_EQ(help.GetTopic(), "T");
}

TEST_F(NyHelpTest, TwentyDialogTopicsAreStoredAndDeeperOnesOnlyShown) {
  NyHelp help;
  help.SetTopic("T");
  for (int i = 1; i <= 20; ++i) help.DialogStart("d" + std::to_string(i));
  EXPECT_EQ(help.fDialogHelpTopic, 20);
  EXPECT_EQ(help.fDialogHelpQueue[0], "T");
  for (int i = 1; i <= 20; ++i) EXPECT_EQ(help.fDialogHelpQueue[static_cast<size_t>(i)], "d" + std::to_string(i));

  // The depth is capped at 20. The 21st start only shows d21 and leaves both the depth and slot 20
  // (d20) as they were. Its end therefore counts as the end of d20 and restores d19. Nineteen more
  // ends reach T in slot 0 without a beep.
  help.DialogStart("d21");
  EXPECT_EQ(help.GetTopic(), "d21");
  EXPECT_EQ(help.fDialogHelpTopic, 20);
  EXPECT_EQ(help.fDialogHelpQueue[20], "d20");

  help.DialogEnd();  // the 21st closes: the one stored below the 20th is current
  EXPECT_EQ(help.GetTopic(), "d19");
  for (int i = 0; i < 19; ++i) help.DialogEnd();
  EXPECT_EQ(help.GetTopic(), "T");
  EXPECT_EQ(help.fDialogHelpTopic, 0);
  EXPECT_EQ(fBeeps, 0);
}

// Show stores the topic and launches the viewer bundle found in fAppFolder. RecordLaunches makes
// that launch land in fLaunched, so exactly one launch of Brevalt.app is expected.
TEST_F(NyHelpTest, ShowSetsTheTopicAndShowsIt) {
  MakeBundle(fAppFolder + "Brevalt.app");
  TempFolder::WriteFile(fAppFolder + "guide.help", "");
  RecordLaunches();
  FakeClock clock(30);
  NyHelp help;
  help.Init("Brevalt", "guide.help", "start");
  help.Show("options");
  EXPECT_EQ(help.GetTopic(), "options");
  EXPECT_EQ(fLaunched, Strings{fAppFolder + "Brevalt.app"});
}

// Each case builds the executable in a fresh temporary folder and makes it the running one. The
// expected folder is the bundle's Contents/Data when that folder exists, and otherwise a Data
// folder beside the bundle. The exact results of the last two cases pin down how a "contents" in a
// higher folder's name affects the cut.
TEST_F(NyHelpTest, RuntimeFolderIsTheBundlesDataFolderOrOneBesideTheBundle) {
  namespace fs = std::filesystem;
  struct Case {
    std::string executable;  // relative to the temporary folder
    std::string dataFolder;  // created when not ""
    std::string expected;
  } cases[] = {
      {"Applications/Tool.app/Contents/MacOS/Tool", "Applications/Tool.app/Contents/Data",
       "Applications/Tool.app/Contents/Data/"},
      {"Applications/Tool.app/Contents/MacOS/Tool", "", "Applications/Data/"},
      // An executable with an extension: its name with the dot is found at the bundle's name.
      {"Apps/Tool.app/Contents/MacOS/Tool.bin", "", "Apps/Data/"},
      // "contents" inside a higher folder's name is taken for the bundle's Contents folder.
      {"MyContentsStore/Tool.app/Contents/MacOS/Tool", "MyContents/Data", "MyContents/Data/"},
      {"old contents/Tool.app/Contents/MacOS/Tool", "", "old contents/Data/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.executable);
    TempFolder t;
    MakeExecutable(t / c.executable);
    if (!c.dataFolder.empty()) fs::create_directories(t / c.dataFolder);
    // The override lasts only for this loop pass, so each case sees its own executable.
    ExecutableFile::ScopedOverride running(t / c.executable);
    NyHelp help;
    help.SetBrevaltRuntimeFolderPath();
    EXPECT_EQ(ViewConst::BrevaltRuntimeFolderPath, t / c.expected);
  }
}

// With no bundle in the executable's path, the result is the relative "Data/", which resolves
// against the current directory.
TEST_F(NyHelpTest, RuntimeFolderOfAProgramOutsideABundleIsRelative) {
  MakeExecutable(fTemp / "bin/tool");
  ExecutableFile::ScopedOverride outside(fTemp / "bin/tool");
  NyHelp help;
  help.SetBrevaltRuntimeFolderPath();
  EXPECT_EQ(ViewConst::BrevaltRuntimeFolderPath, "Data/");
}

// A help viewer shipped in the bundle's Data folder follows the dialogs' topics.
class NyHelpWithViewer : public NyHelpTest {
protected:
  // Without a session bus the viewer cannot be reached, so the fatal assertion ends the test here.
  void SetUp() override {
    NyHelpTest::SetUp();
    ASSERT_TRUE(TestHelpViewer::SessionBus());
  }
  TestHelpViewer fViewer{fTemp.Path()};
};

TEST_F(NyHelpWithViewer, TheViewerInTheBundleShowsEachDialogsTopic) {
  const std::string data = fApp + "/Contents/Data/";
  TestHelpViewer::MakeBundle(data + "Brevalt.app");
  TempFolder::WriteFile(data + "Guide.help", "");
  fViewer.HoldClockUntilRegistered();

  NyHelp help;
  help.SetBrevaltRuntimeFolderPath();
  ASSERT_EQ(ViewConst::BrevaltRuntimeFolderPath, data);
  help.Init("Brevalt", "Guide.help", "welcome");
  help.DialogStart("licence");
  // The first ShowTopic, with licence current, must pose no message box.
  ExpectMessages({}, [&] { help.ShowTopic(); });
  help.DialogEnd();
  help.ShowTopic();  // launches again: the running viewer stays in charge
  help.Quit();

  // The viewer records one event per request, in order: the licence topic, then the welcome topic
  // that DialogEnd restored, then the quit command. The help file is named in the form
  // CocoaToCarbonPath gives.
  ASSERT_TRUE(fViewer.WaitFor("ended"));
  const std::string file = ViewConst::CocoaToCarbonPath(data + "Guide.help");
  EXPECT_EQ(fViewer.Events(), (Strings{"event\tHelp\tTPID\t10\t----=" + file + "/licence",
                                       "event\tHelp\tTPID\t10\t----=" + file + "/welcome",
                                       "event\tHelp\tCMDS\t60\t----=BrevaltWindow:Quit"}));
}
