// Every window of the demo's installation road, drawn to build/artefacts/road_NN_<window>.png for
// people to look at: the demo bundle installed in-process into a sandbox, answered through the modal
// driver. To show the windows the plain demo road does not reach, the payload is split with its last
// piece on a second "disc" (the next-disc question), an earlier installation waits at the target
// (the replace prompt) and a post-install copy command meets a file where it needs a folder (the
// error box).
#include "Clipboard.h"
#include "DemoBundle.h"
#include "DesktopOpener.h"
#include "FakeClock.h"
#include "FolderDialogAnswers.h"
#include "GlobalsNyMessages.h"
#include "ModalDriver.h"
#include "PlatformSettings.h"
#include "Quit.h"
#include "QuitRecorder.h"
#include "RenderPng.h"
#include "ScopedEnv.h"
#include "SpecialFolder.h"
#include "TempFolder.h"
#include "TolvStubWindow.h"
#include "ViewConstGlobals.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace fs = std::filesystem;

namespace {

std::function<void(QWidget*)> Render(const std::string& name) {
  return [name](QWidget* w) { EXPECT_NE(RenderToPng(*w, name), ""); };
}

class RoadRenders : public ::testing::Test {
protected:
  void SetUp() override {
    if (!std::getenv("NX_TEST_ARTEFACTS")) GTEST_SKIP() << "no artefacts folder to render into";
    fHome.emplace("HOME", t / "home");
    fDesktop.emplace("XDG_DESKTOP_DIR", t / "home/Desktop");
    fs::create_directories(t / "home/Desktop");
    fs::create_directories(t / "Applications");
    PlatformSettings::SetRoot(t.Path());
    ViewConst::gLineBreak = "\n";
    GlobalsNy::gConflictType = 0;
  }
  void TearDown() override {
    PlatformSettings::Reset();
    fDesktop.reset();
    fHome.reset();
  }

  TempFolder t;
  std::vector<std::string> opened;
  DesktopOpener::ScopedOverride opener{[this](const std::string& url) {
    opened.push_back(url);
    return true;
  }};
  std::optional<ScopedEnv> fHome, fDesktop;
};

}  // namespace

TEST_F(RoadRenders, EveryWindowOfTheDemoRoad) {
  // The bundle lies where a relaunched copy runs, so this process joins the pieces itself; the
  // first installer's folder, the "disc", is on the clipboard as the relaunch leaves it.
  const std::string disc = t / "Volumes/Demo", secondDisc = t / "Volumes/Demo2";
  BundleBuilder b = DemoBundle(SpecialFolder::Temporary()->NativePath() + "/4821");
  b.SetSplitPayload(DemoPayload(), {disc, secondDisc});
  b.SetPostCopy("readme.txt=" + (t / "home/Documents/Demo/readme.txt"));
  b.Write();
  ASSERT_TRUE(Clipboard().SetText(disc + "/"));
  TempFolder::WriteFile(t / "home/Documents", "a file where the copy needs a folder");
  TempFolder::WriteFile(t / "Applications/Demo App/old.txt", "an earlier installation");
  auto running = b.MakeRunning();
  FakeClock clock(30);  // the waits after deleting the earlier installation take no time
  QuitRecorder quit;

  TolvStubWindow win;
  ASSERT_TRUE(win.ReadData());
  win.FillWindow();
  win.Show();
  EXPECT_NE(RenderToPng(win, "road_01_main_window"), "");

  ModalDriver d;
  d.Expect("LicenseAgreementWindow").Title("Information").Check(Render("road_02_info")).Press("OKBtn");
  win.InfoBtn_Action();
  d.Expect("TPreActivationMessageHTMLDlg").Title("Pre-Installation Notes").Check(Render("road_03_notes")).Press("ContinueBtn");
  d.Expect("LicenseAgreementWindow").Title("License Agreement").Check(Render("road_04_licence")).Press("OKBtn");
  d.Expect("TChoiceDlg").Check(Render("road_05_choice")).Press("ContinueBtn");
  d.Expect("TOptionsDlg").Do([](QWidget* w) {
    ModalDriver::PressButton(w, "Samples");
    Render("road_06_options")(w);
    ModalDriver::PressButton(w, "ContinueBtn");
  });
  const std::string apps = t / "Applications";
  d.Expect("SelectFolderDialog").Do([&](QWidget* w) {
    // As the user sees it once the sandbox's Applications folder is picked.
    if (auto* dialog = qobject_cast<QFileDialog*>(w)) {
      // The dialog lists folders on a thread of its own: the picture waits for the list.
      auto* model = dialog->findChild<QFileSystemModel*>();
      std::optional<QSignalSpy> listed;
      if (model) listed.emplace(model, &QFileSystemModel::directoryLoaded);
      dialog->setDirectory(QString::fromStdString(t.Path()));
      dialog->selectFile(QString::fromStdString(apps));
      if (listed && listed->isEmpty()) listed->wait(20000);
    }
    Render("road_07_folder_choice")(w);
    PickFolder(apps)(w);
  });
  d.Expect("YesNoDialog").Check(Render("road_08_replace_prompt")).Press("OKBtn");
  d.Expect("MessageModal").Title("Confirmation").Do([&](QWidget* w) {
    Render("road_09_next_disc_question")(w);
    fs::rename(secondDisc + "/Data#End", disc + "/Data#End");  // the second disc goes in
    ModalDriver::PressButton(w, "Btn2");
  });
  d.Expect("MessageModal").Title("Error Message").Check(Render("road_11_error_box")).Press("Btn3");
  d.Expect("MsgBox").Text("", "Install Error\n\nFile Copy Failed: readme.txt").Press("OK");
  d.Expect("LicenseAgreementWindow").Title("Release Notes").Check(Render("road_12_release_notes")).Press("OKBtn");

  // The progress: the main window during the expansion wait (a payload this small fills the bar
  // at once).
  bool progressDrawn = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (progressDrawn || !win.ProgressBar1->isVisible()) return;
    progressDrawn = true;
    EXPECT_NE(RenderToPng(win, "road_10_progress"), "");
  });
  poll.start(0);
  QuitGuard::Run([&] { win.InstallBtn_Action(); });
  poll.stop();
  d.Finish();
  win.Hide();

  EXPECT_TRUE(progressDrawn);
  ASSERT_TRUE(quit.Code());
  EXPECT_EQ(*quit.Code(), 0);
  // The road ran to its end: the joined payload, the choice and the ticked option are installed.
  const std::string app = apps + "/Demo App";
  EXPECT_FALSE(fs::exists(app + "/old.txt"));
  EXPECT_NE(TempFolder::ReadFile(app + "/readme.txt"), "");
  EXPECT_TRUE(fs::exists(app + "/Demo.app/Contents/MacOS/Demo"));
  EXPECT_TRUE(fs::exists(app + "/standard.txt"));
  EXPECT_TRUE(fs::exists(app + "/samples/one.txt"));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_NE(opened[0].find("Welcome.html"), std::string::npos);
}
