// An installation is whole or not there: however a replacing run ends before the new one stands,
// the earlier installation is back byte for byte and nothing of the run is left beside it.
#include "BundleBuilder.h"
#include "Captions.h"
#include "Deadline.h"
#include "PosixFile.h"
#include "StagedInstall.h"
#include "Clipboard.h"
#include "EngineTestSupport.h"
#include "ExpansionSeam.h"
#include "FolderDialogAnswers.h"
#include "Launcher.h"
#include "MenuBar1.h"
#include "Quit.h"
#include "QuitSignals.h"
#include "QuitRecorder.h"
#include "SmallDisk.h"
#include "SpecialFolder.h"
#include "TolvStubWindow.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTimer>
#include <QWindow>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <map>
#include <cstdlib>
#include <random>

namespace fs = std::filesystem;

namespace {

// Everything below a folder as the user sees it: each item's kind, mode and bytes (or link target).
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> items;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    std::string what = std::to_string(st.st_mode) + ":";
    if (e.is_symlink())
      what += fs::read_symlink(e.path()).string();
    else if (e.is_regular_file())
      what += TempFolder::ReadFile(e.path().string());
    items[fs::relative(e.path(), folder).string()] = what;
  }
  return items;
}

ZipEntries NewPayload(int files, size_t size, const std::string& folder = "MyApp") {
  ZipEntries entries;
  std::mt19937 gen(3);
  for (int i = 0; i < files; ++i) {
    std::string content(size, '\0');
    for (auto& c : content) c = static_cast<char>(gen());
    entries.push_back({folder + "/f" + std::to_string(i), content});
  }
  entries.push_back({"MyApp Read Me.txt", "new notes"});
  return entries;
}

enum class Way {
  kQuitButton, kMenuQuit, kWindowClose, kSigTerm, kSigInt, kSigHup, kRaisedQuit, kRaisedQuitSplit, kDamagedPayload,
  kFullDisk
};

struct WayOut {
  const char* name;
  Way way;
};

class WaysOut : public ::testing::TestWithParam<WayOut> {
protected:
  WaysOut() : bundle(sandbox.Tmp() / "Disc") {
    bundle.SetTargetFolder("MyApp").SetApplicationFolder(false);
  }

  // The earlier installation in base: the application with the user's own settings, a link, an
  // empty folder and a top-level item that the new payload also has.
  void EarlierInstallation(const std::string& base) {
    TempFolder::WriteFile(base + "/MyApp/readme.txt", "old readme");
    TempFolder::WriteFile(base + "/MyApp/Settings/user.cfg", "the user's own settings");
    fs::create_directories(base + "/MyApp/empty");
    fs::create_symlink("readme.txt", base + "/MyApp/link");
    fs::permissions(base + "/MyApp/Settings/user.cfg", fs::perms::owner_read | fs::perms::owner_write);
    TempFolder::WriteFile(base + "/MyApp Read Me.txt", "old notes");
  }

  // Installs into base, the run ending with "Installation Failed" when failing is set.
  void Run(const std::string& base, bool failing = false) {
    shown.driver.Expect("SelectFolderDialog").Do(PickFolder(base));
    if (failing) shown.ExpectMessage("Installation Failed");
    bundle.Write();
    auto running = bundle.MakeRunning();
    ASSERT_TRUE(win.ReadData());
    win.ExpandFolder();
    StagedInstall::WaitForFinishing();
  }

  EngineSandbox sandbox;
  ShownMessages shown;
  BundleBuilder bundle;
  TolvStubWindow win;
  Launcher::ScopedOverride launches{[](const Launcher::LaunchRequest&) { return true; }};
};

TEST_P(WaysOut, LeaveTheEarlierInstallationAsItWasAndNothingOfTheRun) {
  const Way way = GetParam().way;
  std::optional<SmallDisk> disk;
  std::string base = sandbox.Tmp() / "Apps";
  if (way == Way::kFullDisk) {
    disk.emplace(4 << 20);
    if (!disk->Mounted()) GTEST_SKIP() << "no right to mount here";
    base = disk->Path();
  }
  fs::create_directories(base);
  EarlierInstallation(base);
  const auto before = Snapshot(base);

  // 6 MB that do not compress: more than the small disk holds beside the earlier installation.
  const ZipEntries payload = NewPayload(300, 20000);
  if (way == Way::kDamagedPayload) {
    const std::string zip = MakeZip(payload);
    bundle.SetPayloadZip(zip.substr(0, zip.size() * 2 / 3));
  } else if (way == Way::kRaisedQuitSplit) {
    // Pieces are joined by the relaunched copy, which runs from a numbered temporary folder.
    bundle = BundleBuilder(SpecialFolder::Temporary()->NativePath() + "/4821");
    bundle.SetTargetFolder("MyApp").SetApplicationFolder(false);
    fs::create_directories(sandbox.Tmp() / "Disc2");
    bundle.SetSplitPayload(payload, {sandbox.Tmp() / "Disc2"});
    ASSERT_TRUE(Clipboard().SetText(sandbox.Tmp() / "Disc2/"));
  } else {
    bundle.SetPayload(payload);
  }
  bundle.SetPostCopy("createfolder=" + sandbox.Tmp() / "post");

  QuitRecorder quit;
  MenuBar1 bar;
  bar.Install();
  std::function<void()> step;
  if (way == Way::kQuitButton) step = [this] { win.QuitBtn->Push(); };
  if (way == Way::kMenuQuit) step = [this] { win.FileQuit()->Trigger(); };
  if (way == Way::kWindowClose) {
    win.Show();
    step = [this] { win.windowHandle()->close(); };
  }
  int signal = 0;
  if (way == Way::kSigTerm) signal = SIGTERM;
  if (way == Way::kSigInt) signal = SIGINT;
  if (way == Way::kSigHup) signal = SIGHUP;
  if (signal) {
    QuitSignals::Install();
    step = [signal] { ::kill(::getpid(), signal); };
  }
  if (way == Way::kRaisedQuit || way == Way::kRaisedQuitSplit) step = [] { Quit(0); };
  int steps = 0;
  ExpansionSeam::ScopedAfterEntries after(100, [&] {
    ++steps;
    // Midway: part of the new installation is written, none of it stands under its name.
    EXPECT_FALSE(fs::exists(base + "/MyApp")) << "the earlier one is set aside, the new one not yet there";
    if (step) step();
  });
  QuitGuard::Run([&] { Run(base, way == Way::kDamagedPayload || way == Way::kFullDisk); });

  if (signal) QuitSignals::Uninstall();
  if (way == Way::kWindowClose) win.Hide();
  EXPECT_EQ(quit.Code().has_value(), static_cast<bool>(step));
  if (step) {
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(quit.Code(), signal ? QuitSignals::ExitCodeFor(signal) : 0);
  }
  EXPECT_FALSE(win.fPayloadInstalled);
  EXPECT_FALSE(fs::exists(sandbox.Tmp() / "post")) << "nothing after the expansion ran";
  EXPECT_EQ(Snapshot(base), before) << "the earlier installation back, no staging, set-aside or half item";
}

// The run that finishes: every item of the payload stands, the earlier top-level file of the same
// name is replaced, another application beside them stays, and nothing hidden is left.
TEST_F(WaysOut, AFinishedRunReplacesEachTopLevelItemWholeAndLeavesNothingHidden) {
  const std::string base = sandbox.Tmp() / "Apps";
  EarlierInstallation(base);
  TempFolder::WriteFile(base + "/Other/keep.txt", "another application");
  bundle.SetPayload({{"MyApp/readme.txt", "new readme"}, {"MyApp Read Me.txt", "new notes"}});
  Run(base);
  EXPECT_TRUE(win.fPayloadInstalled);
  const auto after = Snapshot(base);
  std::vector<std::string> names;
  for (const auto& [path, what] : after) names.push_back(path);
  EXPECT_EQ(names, (std::vector<std::string>{"MyApp", "MyApp Read Me.txt", "MyApp/readme.txt", "Other", "Other/keep.txt"}));
  EXPECT_EQ(TempFolder::ReadFile(base + "/MyApp Read Me.txt"), "new notes");
}

// The new items are placed one after another: when one cannot take its name (an earlier item there
// that can be neither set aside nor removed), those already placed go again and the earlier
// installation returns.
TEST_F(WaysOut, AnItemThatCannotBePlacedTakesBackThoseAlreadyPlaced) {
  const std::string base = sandbox.Tmp() / "Apps";
  EarlierInstallation(base);
  if (std::system(("chattr +i '" + base + "/MyApp Read Me.txt' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no immutable files here";
  const auto before = Snapshot(base);
  bundle.SetPayload({{"MyApp/readme.txt", "new readme"}, {"MyApp Read Me.txt", "new notes"}});
  Run(base, true);
  std::system(("chattr -i '" + base + "/MyApp Read Me.txt'").c_str());
  EXPECT_FALSE(win.fPayloadInstalled);
  EXPECT_EQ(Snapshot(base), before);
}

// A name of 240 bytes (80 three-byte characters) replaced by a damaged payload: the earlier
// installation is set aside under a hidden name of ordinary length and comes back byte for byte.
TEST_F(WaysOut, ALongNameReplacedByADamagedPayloadComesBackWhole) {
  std::string name;
  for (int i = 0; i < 80; ++i) name += "\xe6\x97\xa5";
  const std::string base = sandbox.Tmp() / "Apps";
  TempFolder::WriteFile(base + "/" + name + "/Settings/user.cfg", "the user's own settings");
  TempFolder::WriteFile(base + "/" + name + "/readme.txt", "old readme");
  const auto before = Snapshot(base);
  const std::string zip = MakeZip(NewPayload(300, 2000, name));
  bundle.SetTargetFolder(name).SetPayloadZip(zip.substr(0, zip.size() * 2 / 3));
  Run(base, true);
  EXPECT_FALSE(win.fPayloadInstalled);
  EXPECT_EQ(Snapshot(base), before);
}

// Another run placing into the same folder, its lock on the folder held here: this run waits for it
// with its window alive and saying so.
class WaitingRun : public WaysOut {
protected:
  // Installs into base while another installation of this user holds the folder; once the window
  // says it waits, then runs and the other installation ends. True when the window said it.
  bool RunHeld(const std::string& base, const std::function<void()>& then) {
    std::optional<StagedInstall> other;
    other.emplace(base);
    EXPECT_TRUE(other->Ready());
    bool said = false;
    const auto deadline = std::chrono::steady_clock::now() + Deadline::kWait;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (!other) return;
      if (win.MessageLabel->Text() == "Waiting for another installation into this folder to finish...") {
        said = true;
        then();
      } else if (std::chrono::steady_clock::now() < deadline) {
        return;
      } else {
        ADD_FAILURE() << "waited " << Deadline::kWait.count() << " s for the window to say it waits for the folder";
      }
      other.reset();
    });
    watch.start(5);
    QuitGuard::Run([&] { Run(base); });
    return said;
  }
};

TEST_F(WaitingRun, PlacesOnceTheOtherRunIsDone) {
  const std::string base = sandbox.Tmp() / "Apps";
  EarlierInstallation(base);
  bundle.SetPayload({{"MyApp/readme.txt", "new readme"}, {"MyApp Read Me.txt", "new notes"}});
  EXPECT_TRUE(RunHeld(base, [] {}));
  EXPECT_TRUE(win.fPayloadInstalled);
  EXPECT_EQ(TempFolder::ReadFile(base + "/MyApp/readme.txt"), "new readme");
  EXPECT_EQ(TempFolder::Names(base), (std::vector<std::string>{"MyApp", "MyApp Read Me.txt"}));
  EXPECT_EQ(win.MessageLabel->Text(), win.Caption(Captions::kInstallInProgress)) << "the window says the installation goes on";
}

// A lock on the base folder itself, which anyone who may read the folder can take, holds nothing
// up: the installation takes no such lock.
TEST_F(WaitingRun, ALockOnTheBaseFolderItselfHoldsNothingUp) {
  const std::string base = sandbox.Tmp() / "Apps";
  EarlierInstallation(base);
  bundle.SetPayload({{"MyApp/readme.txt", "new readme"}, {"MyApp Read Me.txt", "new notes"}});
  const Posix::UniqueFd folder = Posix::Open(base, O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(folder.Get(), LOCK_EX | LOCK_NB), 0);
  QuitGuard::Run([&] { Run(base); });
  EXPECT_TRUE(win.fPayloadInstalled);
  EXPECT_EQ(TempFolder::ReadFile(base + "/MyApp/readme.txt"), "new readme");
}

TEST_F(WaitingRun, AQuitWhileItWaitsLeavesTheEarlierInstallation) {
  const std::string base = sandbox.Tmp() / "Apps";
  EarlierInstallation(base);
  const auto before = Snapshot(base);
  bundle.SetPayload({{"MyApp/readme.txt", "new readme"}, {"MyApp Read Me.txt", "new notes"}});
  QuitRecorder quit;
  MenuBar1 bar;
  bar.Install();
  EXPECT_TRUE(RunHeld(base, [this] { win.QuitBtn->Push(); }));
  EXPECT_EQ(quit.Code(), 0);
  EXPECT_FALSE(win.fPayloadInstalled);
  EXPECT_EQ(Snapshot(base), before);
}

INSTANTIATE_TEST_SUITE_P(Ways, WaysOut,
                         ::testing::Values(WayOut{"QuitButton", Way::kQuitButton}, WayOut{"MenuQuit", Way::kMenuQuit},
                                           WayOut{"WindowClose", Way::kWindowClose}, WayOut{"SIGTERM", Way::kSigTerm},
                                           WayOut{"SIGINT", Way::kSigInt}, WayOut{"SIGHUP", Way::kSigHup},
                                           WayOut{"RaisedQuit", Way::kRaisedQuit},
                                           WayOut{"RaisedQuitSplit", Way::kRaisedQuitSplit},
                                           WayOut{"DamagedPayload", Way::kDamagedPayload},
                                           WayOut{"FullDisk", Way::kFullDisk}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
