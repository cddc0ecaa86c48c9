// The start-up sequence in-process: from the application object to the filled main window, and
// every way it ends early.
#include "App.h"
#include "BundleBuilder.h"
#include "Clipboard.h"
#include "FakeClock.h"
#include "Launcher.h"
#include "ModalDriver.h"
#include "PlatformSettings.h"
#include "Quit.h"
#include "QuitRecorder.h"
#include "SpecialFolder.h"
#include "TempFolder.h"
#include "TolvStubWindow.h"
#include "ViewConstGlobals.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include <optional>
#include <filesystem>
#include <functional>
#include <vector>

namespace {

// Each test runs in a sandbox root on system 14.0 with 16384 MB of memory and an Applications
// folder, and every launch is recorded instead of started.
class StartupTest : public ::testing::Test {
public:
  TempFolder t;
  std::vector<std::string> launched;
  // Held in an optional so SetUp can emplace it with a lambda that captures this; the override
  // stays active until the fixture is destroyed.
  std::optional<Launcher::ScopedOverride> launches;
  void SetUp() override {
    PlatformSettings::SetRoot(t.Path());
    PlatformSettings::SetSystemVersion(14, 0);
    PlatformSettings::SetMemoryMegabytes(16384);
    // Writing the placeholder file creates the Applications folder, which start-up requires; the
    // "no Applications folder" case removes it again.
    TempFolder::WriteFile(t / "Applications/.keep", "");
    // Returning true reports every launch as successful without starting anything, so a test
    // checks only which items were asked for.
    launches.emplace([this](const Launcher::LaunchRequest& r) {
      launched.push_back(r.item);
      return true;
    });
    // These globals are reset to values start-up changes, so the passing test's checks of "\n", a
    // set gRandom and a true flag prove that start-up set them.
    ViewConst::gIgnoreTranslocationError = false;
    ViewConst::gLineBreak.clear();
    ViewConst::gRandom.reset();
  }
  void TearDown() override {
    PlatformSettings::Reset();
  }

  std::string Temporary() { return SpecialFolder::Temporary()->NativePath(); }

  // Every field is set that the passing test reads back from the window's labels and buttons.
  static BundleBuilder Sample(const std::string& folder, const std::string& name = "Setup.app") {
    BundleBuilder b(folder, name);
    b.SetTargetFolder("MyApp")
        .SetWindowTitle("Sample Setup")
        .SetMessage("Welcome to MyApp.")
        .SetCopyright("(c) Sample Publisher")
        .SetURLActual("example.com")
        .SetInfo("About MyApp")
        .SetPayload({{"MyApp/readme.txt", "hello"}});
    return b;
  }

  // A missing label yields "<no name>", so the comparison fails with a readable value instead of
  // dereferencing null.
  static std::string LabelText(QWidget* w, const char* name) {
    auto* label = w->findChild<QLabel*>(name);
    return label ? label->text().toStdString() : "<no " + std::string(name) + ">";
  }
};

}  // namespace

TEST_F(StartupTest, PassingStartUpShowsTheFilledWindowAndWaits) {
  auto b = Sample(t / "Volumes/Disc");
  b.Write();
  auto running = b.MakeRunning();
  QuitRecorder quit;
  ModalDriver driver;

  auto run = StartApplication();
  // Finish checks the modal expectations; none are given here, so any window shown during start-up
  // would fail the test.
  driver.Finish();
  EXPECT_FALSE(quit.Code());
  ASSERT_TRUE(run && run->window);
  // The application's Open event ran first.
  EXPECT_EQ(ViewConst::gLineBreak, "\n");
  EXPECT_TRUE(ViewConst::gRandom);
  EXPECT_TRUE(ViewConst::gIgnoreTranslocationError);

  TolvStubWindow& w = *run->window;
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.windowTitle().toStdString(), "Sample Setup");
  EXPECT_EQ(LabelText(&w, "MessageLabel"), "Welcome to MyApp.");
  EXPECT_EQ(LabelText(&w, "CopyrightLabel"), "(c) Sample Publisher");
  EXPECT_EQ(LabelText(&w, "URLLabel"), "example.com");
  auto* info = w.findChild<QPushButton*>("InfoBtn");
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->isVisible());
  EXPECT_FALSE(w.Event_CancelClose(false));
  EXPECT_TRUE(launched.empty());
}

// Only a bundle holding Data#1 in a four-digit folder from 1000 to 9999 directly under the
// temporary folder escapes the guard; "0999", "999", "10000", a nested folder and AppTranslocation
// paths stay guarded.
TEST_F(StartupTest, StartsFromTheTemporaryFolderMeetTheGuardUnlessTheRelaunchedCopyInstalls) {
  struct Case {
    const char* where;  // folder under the temporary folder that holds Setup.app
    bool firstPiece;    // the bundle holds "Data#1"
    bool guarded;
  };
  const Case cases[] = {
      {"", false, true},
      {"", true, true},
      {"4821", true, false},  // what RelocateInstaller makes
      {"1000", true, false},
      {"9999", true, false},
      {"4821", false, true},  // no first piece: not a split installer's copy
      {"0999", true, true},
      {"999", true, true},
      {"10000", true, true},
      {"4821/inner", true, true},
      {"AppTranslocation/0A1B2C3D/d", true, true},
      {"AppTranslocation/4821", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.where) + (c.firstPiece ? " with Data#1" : ""));
    // An empty where places Setup.app directly in the temporary folder.
    std::string folder = Temporary() + (*c.where ? "/" + std::string(c.where) : "");
    auto b = Sample(folder);
    // The later pieces lie in the copy's own folder, which stands in for the first installer's.
    if (c.firstPiece) b.SetSplitPayload({{"MyApp/readme.txt", "hello"}}, {folder});
    b.SetApplicationFolder(true);
    b.Write();
    // The previous case's installation is removed so the ReadFile check sees only this case's
    // result.
    std::filesystem::remove_all(t / "Applications/MyApp");
    // The clipboard holds the folder of the later pieces with a trailing slash, matching how the
    // split joins in the fault tests are set up.
    Clipboard().SetText(folder + "/");
    auto running = b.MakeRunning();
    QuitRecorder quit;
    ModalDriver driver;
    if (c.guarded)
      driver.Expect("MsgBox").Text("", "Drag the installer out of the Downloads folder before running it.").Press("OK");

    auto run = StartApplication();
    driver.Finish();
    ASSERT_TRUE(run && run->window);
    if (c.guarded) {
      EXPECT_EQ(quit.Code(), std::optional<int>(0));
      EXPECT_FALSE(run->window->isVisible());
      // An empty fMessage shows the guard stopped start-up before the bundle's settings were read.
      EXPECT_EQ(run->window->fMessage, "");  // no settings read
    } else {
      // The copy installs without showing its window, then ends.
      EXPECT_EQ(quit.Code(), std::optional<int>(0));
      EXPECT_FALSE(run->window->isVisible());
      EXPECT_EQ(run->window->fMessage, "Welcome to MyApp.");
      EXPECT_EQ(TempFolder::ReadFile(t / "Applications/MyApp/readme.txt"), "hello");
    }
  }
}

// Each case breaks one step; the cases with no earlier failure reach the pre-install program,
// whose abort text becomes the message.
TEST_F(StartupTest, EachFailingStepShowsItsMessageAndQuitsWithZero) {
  struct Case {
    const char* name;
    std::function<void(BundleBuilder&, StartupTest&)> prepare;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"no Applications folder",
       [](BundleBuilder&, StartupTest& s) { std::filesystem::remove_all(s.t / "Applications"); },
       {"Cannot Install\n\nAn Administrator account is required to run this installer."}},
      {"no Data", [](BundleBuilder& b, StartupTest&) { b.SetRawData(std::nullopt).SetLabel(13, "Broken"); },
       {"Installation Failed"}},
      {"empty Data", [](BundleBuilder& b, StartupTest&) { b.SetRawData(std::string()); }, {"Installation Failed"}},
      {"system and memory too small",
       [](BundleBuilder& b, StartupTest&) { b.SetMinOS("MacOS11.3").SetMinRAM("32GB"); },
       {"Mac OS X 11.3 or later is required.", "32 GB RAM is required."}},
      {"pre-install program aborts", [](BundleBuilder&, StartupTest&) {}, {"Not today."}},
  };
  // 11.2 and 16000 MB are below only the "system and memory too small" case's 11.3 and 32 GB, so
  // that case gets both messages in that order while the other cases have no minimum to fail.
  PlatformSettings::SetSystemVersion(11, 2);
  PlatformSettings::SetMemoryMegabytes(16000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Recreated every pass because the first case deletes the Applications folder.
    TempFolder::WriteFile(t / "Applications/.keep", "");
    auto b = Sample(t / "Volumes/Disc");
    b.SetExecuteBeforeName("SetupFolder/prepare.sh");  // runs only when the steps before it pass
    c.prepare(b, *this);
    b.Write();
    TempFolder::WriteFile(t / "Volumes/Disc/prepare.sh", "#!/bin/sh\n");
    auto running = b.MakeRunning();
    launched.clear();
    // This inner override replaces the fixture's for the pass; it writes the abort text to the
    // clipboard as if the launched program had done so.
    Launcher::ScopedOverride aborting([this](const Launcher::LaunchRequest& r) {
      launched.push_back(r.item);
      Clipboard().SetText("TolvaneAbort:Not today.");
      return true;
    });
    // A clock step of 1 makes the waits for the program's answer pass at once.
    FakeClock clock(1);  // the handshake's waits take no time
    QuitRecorder quit;
    ModalDriver driver;
    for (const auto& m : c.messages) driver.Expect("MsgBox").Text("", m).Press("OK");

    auto run = StartApplication();
    driver.Finish();
    EXPECT_EQ(quit.Code(), std::optional<int>(0));
    ASSERT_TRUE(run && run->window);
    // Nothing filled: the form's own state.
    EXPECT_EQ(LabelText(run->window.get(), "MessageLabel"), "");
    // Only the last case passes every step before the pre-install program, so only it records one
    // launch.
    EXPECT_EQ(launched.size(), std::string(c.name) == "pre-install program aborts" ? 1u : 0u);
  }
}

// A copy in folder 4821 with Data#1 passes the guard and reaches the choice dialog; pressing
// QuitBtn quits with 0 and nothing reaches Applications.
TEST_F(StartupTest, RelaunchedCopyDeclinedAtTheChoiceEndsWithoutInstalling) {
  const std::string folder = Temporary() + "/4821";
  auto b = Sample(folder);
  b.SetSplitPayload({{"MyApp/readme.txt", "hello"}}, {folder})
      .SetApplicationFolder(true)
      .SetInstallChoices("Standard,std.zip,MyApp|Pro,pro.zip,MyApp");
  b.Write();
  Clipboard().SetText(folder + "/");
  auto running = b.MakeRunning();
  QuitRecorder quit;
  ModalDriver driver;
  driver.Expect("TChoiceDlg").Press("QuitBtn");

  auto run = StartApplication();
  driver.Finish();
  ASSERT_TRUE(run && run->window);
  EXPECT_EQ(quit.Code(), std::optional<int>(0));
  EXPECT_FALSE(run->window->isVisible());
  EXPECT_FALSE(TempFolder::Exists(t / "Applications/MyApp"));
}
