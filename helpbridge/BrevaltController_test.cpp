/*
 * Exercises BrevaltController against a temporary application folder from the HelpBridgeTest
 * fixture, which records launches, checks message box texts through ExpectMessages and feeds the
 * tick count from a fake clock. Table-driven cases pin path completion, file checks, the wording
 * of failure messages and the F1 polling. A second fixture starts a test help viewer on the
 * session bus and compares the Apple events it logs, one tab-separated line each, with what
 * OpenDocument and Quit send.
 */
#include "BrevaltController.h"

#include "FakeClock.h"
#include "HelpBridgeFixture.h"
#include "NilObjectException.h"
#include "TestHelpViewer.h"
#include "ViewConstPaths.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

using Strings = std::vector<std::string>;

namespace {
// Holds F1 down, as the keyboard would, for the life of the object.
class F1Held {
public:
  // Press on construction and release in the destructor, so F1 counts as down exactly for the
  // enclosing scope.
  F1Held() { Send(QEvent::KeyPress); }
  ~F1Held() { Send(QEvent::KeyRelease); }

private:
  void Send(QEvent::Type type) {
    QKeyEvent e(type, Qt::Key_F1, Qt::NoModifier);
    // Delivered at once to a private widget that exists only to receive these events.
    QCoreApplication::sendEvent(&fWidget, &e);
  }
  QWidget fWidget;
};
}  // namespace

using BrevaltControllerTest = HelpBridgeTest;

TEST_F(BrevaltControllerTest, InitCompletesTheViewerNameAndPrefixesTheRuntimeFolder) {
  // An existing extensionless file, to show that ".app" is added only to paths naming nothing.
  TempFolder::WriteFile(fTemp / "bin/Viewer", "");  // an existing viewer without extension
  const std::string viewer = fTemp / "bin/Viewer";
  struct Case {
    std::string runtime, viewerIn, helpIn, viewerOut, helpOut;
  } cases[] = {
      {"", "Brevalt", "guide.help", "Brevalt.app", "guide.help"},
      {"", "Brevalt.app", "guide.help", "Brevalt.app", "guide.help"},
      {"", "Brevalt.bin", "guide.help", "Brevalt.bin", "guide.help"},
      {"", "/nowhere/Brevalt", "/docs/guide.help", "/nowhere/Brevalt.app", "/docs/guide.help"},
      {"", "tools.d/Brevalt", "guide.help", "tools.d/Brevalt.app", "guide.help"},
      {"", viewer, "guide.help", viewer, "guide.help"},
      {"", "", "", ".app", ""},
      {"/rt", "Brevalt", "guide.help", "/rt/Brevalt.app", "/rt/guide.help"},
      {"/rt/", "Brevalt", "guide.help", "/rt/Brevalt.app", "/rt/guide.help"},
      // With a runtime folder every path is a name inside it, an absolute one too.
      {"/rt/", viewer, "/docs/guide.help", "/rt/" + viewer, "/rt//docs/guide.help"},
  };
  // The runtime folder is global, so each case sets it before Init reads it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.runtime + " | " + c.viewerIn + " | " + c.helpIn);
    ViewConst::BrevaltRuntimeFolderPath = c.runtime;
    BrevaltController help;
    help.Init(c.viewerIn, c.helpIn, "intro");
    EXPECT_EQ(help.fBrevaltPath, c.viewerOut);
    EXPECT_EQ(help.fHelpFilePath, c.helpOut);
    EXPECT_EQ(help.GetTopic(), "intro");
  }
}

TEST_F(BrevaltControllerTest, CheckFileLooksForRelativePathsBesideTheApplication) {
  // fAppFolder is where relative paths resolve, so "guide.help" is found there.
  TempFolder::WriteFile(fAppFolder + "guide.help", "");
  TempFolder::WriteFile(fTemp / "docs/other.help", "");
  struct Case {
    std::string path;
    bool found;
  } cases[] = {
      {"guide.help", true},          {fAppFolder + "guide.help", true}, {"Tool.app", true},
      {fTemp / "docs/other.help", true}, {"other.help", false},         {fTemp / "docs/none", false},
      {"docs/other.help", false},    {"", false},
  };
  BrevaltController help;
  // "other.help" lies only under docs/, and "docs/other.help" is looked for beside the
  // application, so both are false.
  for (const auto& c : cases) EXPECT_EQ(help.CheckFile(c.path), c.found) << c.path;
}

TEST_F(BrevaltControllerTest, ShowTopicNamesWhatIsMissingAndLaunchesNothing) {
  // Only the viewer exists beside the application, so the help-file cases fail at the second
  // check.
  MakeBundle(fAppFolder + "Brevalt.app");
  RecordLaunches();
  struct Case {
    std::string viewer, helpFile, message;
  } cases[] = {
      {"Missing.app", "guide.help", "Brevalt was not found in the folder containing this application."},
      {"", "guide.help", "Brevalt was not found in the folder containing this application."},
      {"/opt/Brevalt.app", "guide.help", "Brevalt was not found at: /opt/Brevalt.app"},
      {"sub/Brevalt.app", "guide.help", "Brevalt was not found at: sub/Brevalt.app"},
      {"Brevalt.app", "guide.help", "Help file was not found in the folder containing this application."},
      {"Brevalt.app", "", "Help file was not found in the folder containing this application."},
      {fAppFolder + "Brevalt.app", "/docs/guide.help", "Help file not found at: /docs/guide.help"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.viewer + " | " + c.helpFile);
    BrevaltController help;
    // Set directly instead of through Init, so no ".app" or runtime prefix is added.
    help.fBrevaltPath = c.viewer;
    help.fHelpFilePath = c.helpFile;
    ExpectMessages({c.message}, [&] { help.ShowTopic(); });
    EXPECT_EQ(help.fBrevaltPath, c.viewer) << "a failed check changes nothing";
  }
  // No case gets as far as Launch.
  EXPECT_TRUE(fLaunched.empty());
}

TEST_F(BrevaltControllerTest, ShowTopicMakesARelativeViewerPathAbsoluteBeforeLaunching) {
  MakeBundle(fAppFolder + "Brevalt.app");
  TempFolder::WriteFile(fAppFolder + "guide.help", "");
  RecordLaunches();
  FakeClock clock(30);
  BrevaltController help;
  help.Init("Brevalt", "guide.help", "intro");
  ExpectMessages({}, [&] { help.ShowTopic(); });
  // Init turned "Brevalt" into "Brevalt.app", then ShowTopic put the application folder in front.
  EXPECT_EQ(help.fBrevaltPath, fAppFolder + "Brevalt.app");
  EXPECT_EQ(help.fHelpFilePath, "guide.help") << "the help file stays relative";
  // Every call launches, also when the viewer runs already.
  help.ShowTopic();
  EXPECT_EQ(fLaunched, (Strings{fAppFolder + "Brevalt.app", fAppFolder + "Brevalt.app"}));
}

TEST_F(BrevaltControllerTest, LaunchOpensTheItemAndThenWaits120Ticks) {
  MakeBundle(fAppFolder + "Brevalt.app");
  // With a clock step of 7, the wait must cover at least 120 ticks and end within three steps past
  // that.
  FakeClock clock(7);
  int64_t launchedAt = 0;
  // Records the moment of launch instead of starting anything, and requires the activate flag.
  Launcher::ScopedOverride recorder([&](const Launcher::LaunchRequest& r) {
    EXPECT_TRUE(r.activate);
    launchedAt = clock.Now();
    return true;
  });
  BrevaltController help;
  help.Launch(fAppFolder + "Brevalt.app");
  // A nonzero time shows the launch happened before the wait began.
  EXPECT_GT(launchedAt, 0);
  EXPECT_GE(clock.Now() - launchedAt, 120);
  EXPECT_LT(clock.Now() - launchedAt, 120 + 3 * 7);
}

TEST_F(BrevaltControllerTest, LaunchWithoutAnAbsolutePathRaisesNilObject) {
  RecordLaunches();
  FakeClock clock(30);
  BrevaltController help;
  // Empty and relative paths yield no item, so each throws before the launcher is reached.
  for (std::string path : {"", "Brevalt.app", "sub/Brevalt.app"})
    EXPECT_THROW(help.Launch(path), NilObjectException) << path;
  EXPECT_TRUE(fLaunched.empty());
}

TEST_F(BrevaltControllerTest, F1DecidesWhetherIdleAndMenuHelpShowATopic) {
  MakeBundle(fAppFolder + "Brevalt.app");
  TempFolder::WriteFile(fAppFolder + "guide.help", "");
  RecordLaunches();
  FakeClock clock(30);
  BrevaltController help;
  help.Init("Brevalt", "guide.help", "start");

  // F1 up: nothing happens and MenuHelp lets the caller go on.
  help.Idle();
  EXPECT_TRUE(help.MenuHelp("menu"));
  // MenuHelp returned before SetTopic, so the topic is unchanged.
  EXPECT_EQ(help.GetTopic(), "start");
  EXPECT_TRUE(fLaunched.empty());

  {
    F1Held f1;
    help.Idle();
    // One Idle while F1 is held means one launch.
    EXPECT_EQ(fLaunched.size(), 1u);
    EXPECT_FALSE(help.MenuHelp("menu"));
    // MenuHelp stores its topic before showing it.
    EXPECT_EQ(help.GetTopic(), "menu");
    EXPECT_EQ(fLaunched.size(), 2u);
  }
  // After the release, Idle launches nothing.
  help.Idle();
  EXPECT_EQ(fLaunched.size(), 2u);
}

TEST_F(BrevaltControllerTest, ShowHelpFileAndTopicLooksForABareNameInTheRuntimeFolder) {
  const std::string rt = fTemp / "rt";
  MakeBundle(rt + "/Brevalt.app");
  TempFolder::WriteFile(rt + "/guide.help", "");
  RecordLaunches();
  FakeClock clock(30);
  ViewConst::BrevaltRuntimeFolderPath = rt;  // without a final "/"
  BrevaltController help;
  // "none.help" is replaced by the call below, so it never has to exist.
  help.Init("Brevalt", "none.help", "");

  ExpectMessages({}, [&] { help.ShowHelpFileAndTopic("guide.help", "intro"); });
  EXPECT_EQ(help.fHelpFilePath, rt + "/guide.help");
  EXPECT_EQ(help.GetTopic(), "intro");
  // The viewer path came from Init's runtime prefix, so a single launch from rt is expected.
  EXPECT_EQ(fLaunched, Strings{rt + "/Brevalt.app"});

  // A help file with a folder part is taken as it is.
  for (std::string file : {std::string("sub/guide.help"), fTemp / "elsewhere/guide.help"}) {
    // A folder part skips the runtime prefix; the file is not found and nothing more is launched.
    ExpectMessages({"Help file not found at: " + file}, [&] { help.ShowHelpFileAndTopic(file, "x"); });
    EXPECT_EQ(help.fHelpFilePath, file);
  }
  EXPECT_EQ(fLaunched.size(), 1u);
}

TEST_F(BrevaltControllerTest, BrevaltCommandLeavesTheCommandAlone) {
  BrevaltController help;
  std::string command = "BrevaltWindow:Quit";
  help.BrevaltCommand(command);
  EXPECT_EQ(command, "BrevaltWindow:Quit");
}

// The events as the test viewer receives them.
class BrevaltControllerWithViewer : public HelpBridgeTest {
protected:
  void SetUp() override {
    HelpBridgeTest::SetUp();
    // Every test here needs the session bus for the test viewer and stops at this assertion
    // without it.
    ASSERT_TRUE(TestHelpViewer::SessionBus());
  }
  // The viewer logs what it receives under the temporary folder.
  TestHelpViewer fViewer{fTemp.Path()};
};

TEST_F(BrevaltControllerWithViewer, OpenDocumentSendsTheVolumePathAndTopicAndQuitCloses) {
  TestHelpViewer::MakeBundle(fTemp / "Brevalt.app");
  // Launched directly, not through the controller, and awaited until it has registered.
  ASSERT_TRUE(Launcher::Launch(FolderItem(fTemp / "Brevalt.app")));
  ASSERT_TRUE(fViewer.WaitFor("registered"));

  BrevaltController help;
  // A /Volumes path, so the volume name leads: "Docs:Help:Guide".
  help.fHelpFilePath = "/Volumes/Docs/Help/Guide";
  help.SetTopic("intro");
  help.OpenDocument();
  // An empty topic sends the path alone.
  help.SetTopic("");
  help.OpenDocument();
  help.Quit();

  // Quit makes the viewer end; waiting for that ensures all three events are logged.
  ASSERT_TRUE(fViewer.WaitFor("ended"));
  // Each line holds class, ID, time-out in seconds and the direct parameter. Only OpenDocument
  // sets 10, and Quit's event arrives with 60.
  EXPECT_EQ(fViewer.Events(), (Strings{"event\tHelp\tTPID\t10\t----=Docs:Help:Guide/intro",
                                       "event\tHelp\tTPID\t10\t----=Docs:Help:Guide",
                                       "event\tHelp\tCMDS\t60\t----=BrevaltWindow:Quit"}));
}

TEST_F(BrevaltControllerWithViewer, EventsToAViewerThatIsNotRunningAreNoError) {
  BrevaltController help;
  help.fHelpFilePath = "/Volumes/Docs/Help/Guide";
  EXPECT_NO_THROW(help.OpenDocument());
  EXPECT_NO_THROW(help.Quit());
  // No viewer was launched, so both sends reach nobody and nothing is logged.
  EXPECT_TRUE(fViewer.Lines().empty());
}

TEST_F(BrevaltControllerWithViewer, ShowTopicLaunchesTheViewerBundleAndShowsTheTopic) {
  // A runtime folder with a final slash, unlike the earlier bare-name test.
  const std::string rt = fTemp / "rt/";
  TestHelpViewer::MakeBundle(rt + "Brevalt.app");
  TempFolder::WriteFile(rt + "guide.help", "");
  ViewConst::BrevaltRuntimeFolderPath = rt;
  fViewer.HoldClockUntilRegistered();

  BrevaltController help;
  // Init puts the runtime folder before both names, and ShowTopic then launches rt/Brevalt.app.
  help.Init("Brevalt", "guide.help", "intro");
  ExpectMessages({}, [&] { help.ShowTopic(); });
  help.Quit();

  ASSERT_TRUE(fViewer.WaitFor("ended"));
  // The expected path is built with the same CocoaToCarbonPath, so it holds wherever fTemp lies.
  EXPECT_EQ(fViewer.Events(),
            (Strings{"event\tHelp\tTPID\t10\t----=" + ViewConst::CocoaToCarbonPath(rt + "guide.help") + "/intro",
                     "event\tHelp\tCMDS\t60\t----=BrevaltWindow:Quit"}));
}
