#include "BundleBuilder.h"
#include "Clipboard.h"
#include "ExecutableFile.h"
#include "Launcher.h"
#include "LinkSwap.h"
#include "ModalDriver.h"
#include "PlatformSettings.h"
#include "PrivateFolder.h"
#include "Random.h"
#include "SpecialFolder.h"
#include "TakenName.h"
#include "TempFolder.h"
#include "Text.h"
#include "TolvStubWindow.h"
#include "ViewConstGlobals.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

namespace {

class RelocateTest : public ::testing::Test {
protected:
  TempFolder t;
  std::vector<Launcher::LaunchRequest> launched;
  bool launchStarts = true;  // what the launch reports
  std::string temp;  // the temporary folder, ending in "/"
  Launcher::ScopedOverride launches{[this](const Launcher::LaunchRequest& r) {
    launched.push_back(r);
    return launchStarts;
  }};
  void SetUp() override {
    PlatformSettings::SetRoot(t.Path());
    temp = SpecialFolder::Temporary()->NativePath() + "/";
    ViewConst::gRandom = std::make_unique<Random>(42);
    Clipboard().SetText("before");
  }
  void TearDown() override {
    ViewConst::gRandom.reset();
    PlatformSettings::Reset();
  }
  static BundleBuilder Split(const std::string& folder) {
    BundleBuilder b(folder);
    b.SetSplitPayload({{"MyApp/readme.txt", "hello"}}, {folder});
    return b;
  }
  // How many items lie in the temporary folder.
  size_t TemporaryItems() const {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(temp)) ++n;
    return n;
  }
};

}  // namespace

TEST_F(RelocateTest, CopiesTheBundleIntoANumberedFolderHandsOverItsFolderAndLaunchesTheCopy) {
  auto b = Split(t / "Volumes/Disc1");
  b.Write();
  auto running = b.MakeRunning();
  std::string copy = temp + std::to_string(Random(42).InRange(1000, 9999)) + "/Setup.app";  // gRandom's next draw

  TolvStubWindow w;
  EXPECT_TRUE(w.RelocateInstaller(b.ResourcesPath() + "/Data#1"));
  EXPECT_EQ(Clipboard().Text(), t / "Volumes/Disc1/");
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].item, copy);
  EXPECT_EQ(launched[0].kind, Launcher::LaunchKind::Bundle);
  EXPECT_TRUE(TempFolder::Exists(copy + "/Contents/Resources/Data#1"));
  EXPECT_TRUE(TempFolder::Exists(copy + "/Contents/MacOS/Setup"));
}

// Two split installers of one user can draw the same number: the folder the other run's copy runs
// from is left whole, and this copy goes into a new folder of another number.
TEST_F(RelocateTest, ANumberTakenByAnotherRunsFolderIsLeftWholeAndAnotherIsDrawn) {
  auto b = Split(t / "Volumes/Disc1");
  b.Write();
  auto running = b.MakeRunning();
  Random draws(42);  // the numbers gRandom draws next
  const std::string taken = temp + std::to_string(draws.InRange(1000, 9999));
  const std::string next = temp + std::to_string(draws.InRange(1000, 9999));
  ASSERT_NE(taken, next);
  TempFolder::WriteFile(taken + "/Setup.app/Contents/MacOS/Setup", "the other run's copy");
  TempFolder::WriteFile(taken + "/Setup.app/Contents/Resources/Data#1", "its first piece");
  const auto before = LinkSwap::Snapshot(taken);

  TolvStubWindow w;
  EXPECT_TRUE(w.RelocateInstaller(b.ResourcesPath() + "/Data#1"));
  EXPECT_EQ(LinkSwap::Snapshot(taken), before);
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].item, next + "/Setup.app");
  EXPECT_TRUE(TempFolder::Exists(next + "/Setup.app/Contents/MacOS/Setup"));
}

TEST_F(RelocateTest, NumberedFoldersStayBetween1000And9999) {
  auto b = Split(t / "Volumes/Disc1");
  b.Write();
  auto running = b.MakeRunning();
  for (int i = 0; i < 5; ++i) {
    launched.clear();
    TolvStubWindow w;
    ASSERT_TRUE(w.RelocateInstaller(b.ResourcesPath() + "/Data#1"));
    ASSERT_EQ(launched.size(), 1u);
    std::string rest = launched[0].item.substr(temp.size());
    ASSERT_EQ(rest.size(), 4 + std::string("/Setup.app").size()) << rest;
    int n = std::stoi(rest.substr(0, 4));
    EXPECT_GE(n, 1000);
    EXPECT_LE(n, 9999);
  }
}

TEST_F(RelocateTest, NothingHappensInsideTheTemporaryFolderOrWithoutAFirstPiece) {
  {
    SCOPED_TRACE("running from the temporary folder");
    auto b = Split(temp + "4821");
    b.Write();
    auto running = b.MakeRunning();
    size_t before = TemporaryItems();
    TolvStubWindow w;
    EXPECT_TRUE(w.RunningRelocatedInstaller());
    EXPECT_FALSE(w.RelocateInstaller(b.ResourcesPath() + "/Data#1"));
    EXPECT_EQ(TemporaryItems(), before);
  }
  {
    SCOPED_TRACE("no first piece");
    BundleBuilder b(t / "Volumes/Disc1");
    b.SetPayload({{"MyApp/readme.txt", "hello"}});
    b.Write();
    auto running = b.MakeRunning();
    TolvStubWindow w;
    EXPECT_FALSE(w.RunningRelocatedInstaller());
    EXPECT_FALSE(w.RelocateInstaller(b.ResourcesPath() + "/Data#1"));
    EXPECT_EQ(TemporaryItems(), 1u);  // only the copy of the case before
  }
  EXPECT_EQ(Clipboard().Text(), "before");
  EXPECT_TRUE(launched.empty());
}

TEST_F(RelocateTest, TemporaryFolderTestIgnoresLetterCase) {
  ExecutableFile::ScopedOverride running(Text::Uppercase(temp) + "X/Setup.app/Contents/MacOS/Setup");
  TolvStubWindow w;
  EXPECT_TRUE(w.RunningRelocatedInstaller());
}

TEST_F(RelocateTest, BundlePathIsCutAtTheFirstAppSoAFolderNamedLikeABundleFailsTheCopy) {
  auto b = Split(t / "Volumes/My.apps");
  b.Write();
  auto running = b.MakeRunning();
  TolvStubWindow w;
  ModalDriver driver;
  driver.Expect("MsgBox").Text("", "Installation Failed").Press("OK");
  // The bundle path becomes .../Volumes/My.app, which does not exist: handed over, nothing launched,
  // and this instance says it installs nothing.
  EXPECT_TRUE(w.RelocateInstaller(b.ResourcesPath() + "/Data#1"));
  driver.Finish();
  EXPECT_EQ(Clipboard().Text(), t / "Volumes/");
  EXPECT_TRUE(launched.empty());
}

// A relaunch that cannot happen ends with the (custom) failure message instead of quietly, and
// nothing of it is left in a place it could not have.
TEST_F(RelocateTest, ARelaunchThatCannotHappenSaysTheInstallationFailed) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool copyLaunched;  // the copy was made and its launch tried
  };
  const std::string uid = std::to_string(::getuid());
  const Case cases[] = {
      {"launch does not start", [this] { launchStarts = false; }, true},
      {"temporary folder taken",
       [this, uid] {
         ASSERT_TRUE(TakeName(t / ("tmp/nerethix-" + uid), Taker::LinkToSentinel, t / "sentinel"));
       },
       false},
      {"pasteboard taken",
       [this, uid] {
         ASSERT_TRUE(TakeName(t / ("tmp/nerethix-pasteboard-" + uid), Taker::OpenFolder, t / "sentinel"));
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(t / "tmp");  // links inside are removed, not followed
    std::filesystem::remove_all(t / "sentinel");
    auto b = Split(t / "Volumes/Disc1");
    b.Write();
    auto running = b.MakeRunning();
    launched.clear();
    launchStarts = true;
    c.arrange();
    TolvStubWindow w;
    w.fLabels = std::vector<std::string>(14);
    w.fLabels[13] = "Setup could not continue";
    ModalDriver driver;
    driver.Expect("MsgBox").Text("", "Setup could not continue").Press("OK");
    EXPECT_TRUE(w.RelocateInstaller(b.ResourcesPath() + "/Data#1"));
    driver.Finish();
    EXPECT_EQ(launched.size(), c.copyLaunched ? 1u : 0u);
    if (TempFolder::Exists(t / "sentinel")) {
      EXPECT_TRUE(std::filesystem::is_empty(t / "sentinel"));
    }
  }
}

TEST_F(RelocateTest, WithoutTheRandomGeneratorTheCallerGetsAnErrorAfterTheHandOver) {
  auto b = Split(t / "Volumes/Disc1");
  b.Write();
  auto running = b.MakeRunning();
  ViewConst::gRandom.reset();
  TolvStubWindow w;
  EXPECT_THROW(w.RelocateInstaller(b.ResourcesPath() + "/Data#1"), std::logic_error);
  EXPECT_EQ(Clipboard().Text(), t / "Volumes/Disc1/");
  EXPECT_TRUE(launched.empty());
}

// The temporary folder swapped for a link to a folder outside once it was checked: the copy is
// written into the folder that was checked, and nothing reaches the folder outside. (The launch,
// by path, then finds no copy there and the run says so.)
TEST_F(RelocateTest, TemporaryFolderSwappedForALinkAfterTheCheckDoesNotRedirectTheCopy) {
  auto b = Split(t / "Volumes/Disc1");
  b.Write();
  auto running = b.MakeRunning();
  const std::string checked = temp.substr(0, temp.size() - 1);
  const std::string moved = t / "moved-tmp";
  const std::string outside = t / "outside";
  std::filesystem::create_directories(outside);
  bool swapped = false;
  PrivateFolder::ScopedObserver swap([&](const std::string& path) {
    if (path != checked || swapped) return;
    std::filesystem::rename(checked, moved);
    std::filesystem::create_directory_symlink(outside, checked);
    swapped = true;
  });
  const std::string number = std::to_string(Random(42).InRange(1000, 9999));  // the number gRandom draws next

  TolvStubWindow w;
  ModalDriver driver;
  driver.Expect("MsgBox").Text("", "Installation Failed").Press("OK");
  EXPECT_TRUE(w.RelocateInstaller(b.ResourcesPath() + "/Data#1"));
  driver.Finish();
  ASSERT_TRUE(swapped);
  EXPECT_TRUE(launched.empty());
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  EXPECT_TRUE(TempFolder::Exists(moved + "/" + number + "/Setup.app/Contents/MacOS/Setup"));
  EXPECT_TRUE(TempFolder::Exists(moved + "/" + number + "/Setup.app/Contents/Resources/Data#1"));
  EXPECT_EQ(Clipboard().Text(), t / "Volumes/Disc1/");
}
