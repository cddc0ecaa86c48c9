// A whole installation from the Install button: a bundle written by the test-support builder,
// installed into a sandbox root, answered through the modal driver as a user would; the windows in
// their order and the files on disk afterwards.
#include "BundleBuilder.h"
#include "DesktopOpener.h"
#include "EngineTestSupport_test.h"
#include "FolderDialogAnswers.h"
#include "Launcher.h"
#include "Random.h"
#include "ViewConstGlobals.h"
#include "Quit.h"
#include "QuitRecorder.h"
#include "TolvStubWindow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each test gets a sandboxed root, a modal driver (through ShownMessages) that answers the dialogs
// in the order they are expected, and a QuitRecorder that captures the exit code the installer
// asks for.
class InstallRoad : public ::testing::Test {
protected:
  // The bundle's initialiser uses sandbox, which works only because sandbox is declared before
  // bundle. Opening URLs and launching items go to recorders, so the completion page and any
  // relaunched copy show up in opened and launched.
  InstallRoad() : bundle(sandbox.Tmp() / "Disc") {
    DesktopOpener::SetForTesting([this](const std::string& url) {
      opened.push_back(url);
      return true;
    });
    Launcher::SetForTesting([this](const Launcher::LaunchRequest& r) {
      launched.push_back(r.item);
      return true;
    });
    chosen = sandbox.Tmp() / "Users/u/Apps";
    fs::create_directories(chosen);
    bundle.SetTargetFolder("MyApp").SetApplicationFolder(false);
    bundle.SetPayload({{"MyApp/readme.txt", "main payload"}, {"MyApp/bin/tool", "#!/bin/sh\n", false, 0755}});
    bundle.SetPreInstallNotes("<HTML><body>Before you start</body></HTML>", BundleBuilder::TextForm::Html);
    bundle.SetAgreement("You agree.");
    bundle.AddArchive("Basic.zip", {{"edition.txt", "basic"}});
    bundle.AddArchive("Pro.zip", {{"edition.txt", "pro"}});
    bundle.AddArchive("Full.zip", {{"edition.txt", "full"}});
    // Records are separated by |. The third field names the target subfolder the archive expands
    // into, as the later checks on Edition/ and Samples/ show.
    bundle.SetInstallChoices("Basic,Basic.zip,Edition,|Pro,Pro.zip,Edition,|Full,Full.zip,Edition,");
    bundle.AddArchive("Docs.zip", {{"manual.txt", "manual"}});
    bundle.AddArchive("Samples.zip", {{"sample.txt", "sample"}});
    bundle.SetInstallOptions("Docs,Docs.zip,Docs,|Samples,Samples.zip,Samples,");
    // After installation, readme.txt from the installed folder is copied to copied.txt in the
    // sandbox home.
    bundle.SetPostCopy("readme.txt=" + sandbox.Home() + "/copied.txt");
    bundle.SetPostInstallNotes("Version 2 is installed.");
    bundle.SetCompletionURL("www.example.invalid/thanks");
  }
  // Restores the real opener and launcher, because the recorders capture this fixture and must not
  // outlive it.
  ~InstallRoad() override {
    DesktopOpener::SetForTesting(nullptr);
    Launcher::SetForTesting({});
  }

  // Writes the bundle, starts from it and presses Install.
  void PressInstall() {
    // running must stay alive through both ReadData and the Install action. QuitGuard::Run lets a
    // quit asked for during the action end it and be recorded.
    bundle.Write();
    auto running = bundle.MakeRunning();
    ASSERT_TRUE(win.ReadData());
    QuitGuard::Run([&] { win.InstallBtn_Action(); });
  }
  std::string Read(const std::string& path) const { return TempFolder::ReadFile(path); }

  EngineSandbox sandbox;
  ShownMessages shown;
  QuitRecorder quit;
  BundleBuilder bundle;
  TolvStubWindow win;
  std::string chosen;
  std::vector<std::string> opened, launched;
};

}  // namespace

// The driver answers in order: the notes, the licence, Pro as the choice, Samples as the option,
// the folder, and then the release notes. Afterwards only Pro's edition and Samples are on disk,
// Docs is absent, the post-copy has happened, the completion URL was opened once, and the exit
// code is 0.
TEST_F(InstallRoad, FullInstallationFromNotesToReleaseNotes) {
  auto& d = shown.driver;
  d.Expect("TPreActivationMessageHTMLDlg").Title("Pre-Installation Notes").Text("ContinueBtn", "I Agree").Press("ContinueBtn");
  d.Expect("LicenseAgreementWindow").Title("License Agreement").Text("AgreementEdit", "You agree.").Press("OKBtn");
  d.Expect("TChoiceDlg").Title("Pick One Choice").Do([](QWidget* w) {
    ModalDriver::PressButton(w, "Pro");
    ModalDriver::PressButton(w, "ContinueBtn");
  });
  d.Expect("TOptionsDlg").Title("Select Options").Do([](QWidget* w) {
    ModalDriver::PressButton(w, "Samples");
    ModalDriver::PressButton(w, "ContinueBtn");
  });
  d.Expect("SelectFolderDialog").Do(PickFolder(chosen));
  d.Expect("LicenseAgreementWindow").Title("Release Notes").Text("AgreementEdit", "Version 2 is installed.").Press("OKBtn");
  PressInstall();
  d.Finish();

  ASSERT_TRUE(quit.Code());
  EXPECT_EQ(*quit.Code(), 0);
  const std::string app = chosen + "/MyApp";
  EXPECT_EQ(win.fTargetFolder, app);
  EXPECT_EQ(Read(app + "/readme.txt"), "main payload");
  EXPECT_EQ(Read(app + "/Edition/edition.txt"), "pro");
  EXPECT_EQ(Read(app + "/Samples/sample.txt"), "sample");
  EXPECT_FALSE(fs::exists(app + "/Docs"));
  EXPECT_EQ(Read(sandbox.Home() + "/copied.txt"), "main payload");
  EXPECT_EQ(opened, std::vector<std::string>{"www.example.invalid/thanks"});
}

// Cancelling the folder dialog stops before anything is copied. The chosen folder stays empty, no
// release notes or URL follow, and the run still quits with 0.
TEST_F(InstallRoad, CancelledFolderChoiceInstallsNothingAndEndsQuietly) {
  auto& d = shown.driver;
  d.Expect("TPreActivationMessageHTMLDlg").Press("ContinueBtn");
  d.Expect("LicenseAgreementWindow").Press("OKBtn");
  d.Expect("TChoiceDlg").Press("ContinueBtn");
  d.Expect("TOptionsDlg").Press("ContinueBtn");
  d.Expect("SelectFolderDialog").Do(CancelFolderDialog());
  PressInstall();
  d.Finish();  // no release notes, no message
  ASSERT_TRUE(quit.Code());
  EXPECT_EQ(*quit.Code(), 0);
  EXPECT_TRUE(fs::is_empty(chosen));
  EXPECT_TRUE(opened.empty());
}

// A fixed seed makes the random numbered folder repeatable. With an application-folder install and
// a split payload, this instance installs nothing. It records MyApp as the target, creates no
// MyApp folder in the working directory or under the sandbox's Applications, and launches one copy
// of Setup.app.
TEST_F(InstallRoad, FirstInstanceOfARelaunchedSplitInstallerLeavesTheRestToTheCopy) {
  ViewConst::gRandom = std::make_unique<Random>(7);
  bundle.SetApplicationFolder(true);
  bundle.SetSplitPayload({{"MyApp/readme.txt", "main payload"}}, {sandbox.Tmp() / "Disc"});
  auto& d = shown.driver;
  d.Expect("TPreActivationMessageHTMLDlg").Press("ContinueBtn");
  d.Expect("LicenseAgreementWindow").Press("OKBtn");
  d.Expect("TChoiceDlg").Press("ContinueBtn");
  d.Expect("TOptionsDlg").Press("ContinueBtn");
  PressInstall();
  d.Finish();  // no release notes: this instance installed nothing
  ASSERT_TRUE(quit.Code());
  EXPECT_EQ(*quit.Code(), 0);
  EXPECT_EQ(win.fTargetFolder, "MyApp");
  EXPECT_FALSE(fs::exists("MyApp"));
  EXPECT_FALSE(fs::exists(sandbox.Root() + "/Applications/MyApp"));
  EXPECT_TRUE(opened.empty());
  // The copy of the bundle was launched from a numbered folder of the temporary folder.
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_NE(launched[0].find("/Setup.app"), std::string::npos);
}
