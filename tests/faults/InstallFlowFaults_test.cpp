// The whole main expansion, from the bundle's payload to the installed folder, on a disk that fills
// or turns read-only, and with a piece of a split payload that goes away while it is read. Each run
// ends with one message, no archive or temporary file, and an installation folder that is either
// complete or absent.
#include "BundleBuilder.h"
#include "StagedInstall.h"
#include "Clipboard.h"
#include "FakeClock.h"
#include "FolderDialogAnswers.h"
#include "Launcher.h"
#include "ModalDriver.h"
#include "PlatformSettings.h"
#include "RandomBytes.h"
#include "ScopedEnv.h"
#include "SmallDisk.h"
#include "SpecialFolder.h"
#include "TempFolder.h"
#include "TolvStubWindow.h"
#include "ViewConstGlobals.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

// Every read() and openat() of the code linked into this program passes here (-Wl,--wrap): a test
// can have one file cut short or removed at the moment its first read starts, and a disk turn
// read-only when the expansion has created a few files.
extern "C" ssize_t __real_read(int fd, void* buf, size_t count);
extern "C" int __real_openat(int dirfd, const char* path, int flags, ...);

namespace {

enum class PieceFate { None, CutShort, Vanishes };
PieceFate gFate = PieceFate::None;
std::string gPiecePath;
ino_t gPieceInode = 0;

SmallDisk* gTurningDisk = nullptr;  // turns read-only at a file creation on it...
std::atomic<int> gCreationsLeft{0};  // ...once this many have passed
std::atomic<bool> gTurned{false};
std::mutex gTurnMutex;

// A disk cannot be remounted read-only while a file on it is open for writing: the expanding
// threads wait here, before their next file, until the last one has closed its file.
void TurnReadOnlyBeforeThisCreation(int dirfd) {
  struct stat dir {}, disk {};
  if (::fstat(dirfd, &dir) != 0 || ::stat(gTurningDisk->Path().c_str(), &disk) != 0 || dir.st_dev != disk.st_dev)
    return;
  if (gCreationsLeft.fetch_sub(1) > 0) return;
  for (int i = 0; i < 5000 && !gTurned; ++i) {
    {
      std::lock_guard<std::mutex> lock(gTurnMutex);
      if (!gTurned && gTurningDisk->SetReadOnly(true)) gTurned = true;
    }
    if (!gTurned) ::usleep(1000);
  }
}

}  // namespace

extern "C" ssize_t __wrap_read(int fd, void* buf, size_t count) {
  if (gFate != PieceFate::None) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_ino == gPieceInode && S_ISREG(st.st_mode)) {
      if (gFate == PieceFate::CutShort) ::truncate(gPiecePath.c_str(), st.st_size / 2);
      if (gFate == PieceFate::Vanishes) ::unlink(gPiecePath.c_str());
      gFate = PieceFate::None;
    }
  }
  return __real_read(fd, buf, count);
}

extern "C" int __wrap_openat(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
    if (gTurningDisk && !gTurned) TurnReadOnlyBeforeThisCreation(dirfd);
  }
  return __real_openat(dirfd, path, flags, mode);
}

namespace {

// Files that do not compress, so the archive and the installed folder each need their full size.
ZipEntries Payload(int files, size_t size) {
  ZipEntries entries;
  for (int i = 0; i < files; ++i) entries.push_back({"MyApp/f" + std::to_string(i), RandomBytes(size, i), false, 0});
  return entries;
}

// Whatever the disk holds besides the ballast: the archive, the installation, temporary files.
std::vector<std::string> Contents(const std::string& root) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    found.push_back(fs::relative(it->path(), root).string());
  return found;
}

#define REQUIRE_MOUNTED(disk) \
  if (!(disk).Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs the right to mount)"

const char* const kFailed = "Installation Failed";

class InstallFlowFaults : public ::testing::Test {
protected:
  InstallFlowFaults() : bundle(t / "Disc") {
    fs::create_directories(t / "home");
    PlatformSettings::SetRoot(t / "root");
    fs::create_directories(t / "root/Applications");
    ViewConst::gLineBreak = "\n";
  }
  ~InstallFlowFaults() override {
    gFate = PieceFate::None;
    PlatformSettings::Reset();
  }

  // A split payload is joined by the relaunched copy, which runs from a numbered temporary folder.
  void UseSplitPayload(const ZipEntries& entries) {
    bundle = BundleBuilder(SpecialFolder::Temporary()->NativePath() + "/4821");
    fs::create_directories(t / "Disc2");
    bundle.SetSplitPayload(entries, {t / "Disc2", t / "Disc2"});
    Clipboard().SetText(t / "Disc2/");
  }

  // Installs into folder, chosen in the folder dialog; expects exactly the messages given.
  void Install(const std::string& folder, std::vector<std::string> messages) {
    bundle.SetTargetFolder("MyApp").SetApplicationFolder(false).SetExecuteAfterName("after.sh");
    bundle.AddResource("after.sh", "#!/bin/sh\n", true);
    bundle.SetPostCopy("createfolder=" + (t / "post"));
    bundle.Write();
    driver.Expect("SelectFolderDialog").Do(PickFolder(folder));
    for (const std::string& m : messages) driver.Expect("MsgBox").Text("", m).Press("OK");
    auto running = bundle.MakeRunning();
    ASSERT_TRUE(win.ReadData());
    win.ExpandFolder();
    StagedInstall::WaitForFinishing();
    driver.Finish();
  }

  // Nothing after a failed expansion ran: no post-install command, nothing opened.
  void ExpectNothingAfterTheFailure() {
    EXPECT_FALSE(fs::exists(t / "post"));
    EXPECT_TRUE(launched.empty());
  }

  TempFolder t;
  ScopedEnv home{"HOME", t / "home"};
  FakeClock clock{30};
  BundleBuilder bundle;
  ModalDriver driver;
  TolvStubWindow win;
  std::vector<std::string> launched;
  Launcher::ScopedOverride launches{[this](const Launcher::LaunchRequest& r) {
    launched.push_back(r.item);
    return true;
  }};
};

}  // namespace

// A 3 MiB payload that does not compress, on a disk too small for one of the steps. An old
// installation the user agreed to replace is back as it was; the new one is not half there.
TEST_F(InstallFlowFaults, DiskThatFillsEndsWithOneMessageAndLeavesNothing) {
  struct Case {
    const char* step;
    int64_t diskBytes;
    bool split;
    bool oldInstallation;
  } cases[] = {
      {"copy of Data2", 2 << 20, false, false},
      {"expansion", 5 << 20, false, false},
      {"expansion over an old installation", 5 << 20, false, true},
      {"join of the pieces", 2 << 20, true, false},
      {"unscrambling of the joined archive", 5 << 20, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    SmallDisk disk(c.diskBytes);
    REQUIRE_MOUNTED(disk);
    if (c.oldInstallation) TempFolder::WriteFile(disk / "MyApp/old.txt", "the old version");
    const int64_t freeBefore = disk.FreeBytes();
    bundle = BundleBuilder(t / "Disc");
    if (c.split) {
      UseSplitPayload(Payload(3, 1 << 20));
    } else {
      bundle.SetPayload(Payload(3, 1 << 20));
    }
    Install(disk.Path(), {kFailed});
    const std::vector<std::string> before = {"MyApp", "MyApp/old.txt"};
    EXPECT_EQ(Contents(disk.Path()), c.oldInstallation ? before : std::vector<std::string>{})
        << "no archive, no half installation";
    if (c.oldInstallation) {
      EXPECT_EQ(TempFolder::ReadFile(disk / "MyApp/old.txt"), "the old version");
    }
    EXPECT_EQ(disk.FreeBytes(), freeBefore);
    ExpectNothingAfterTheFailure();
  }
}

// A piece that is removed while it is read is still read whole (the open file keeps its data); a
// piece cut short is not the payload, and the join stops before anything is expanded.
TEST_F(InstallFlowFaults, PieceThatGoesAwayWhileItIsRead) {
  struct Case {
    PieceFate fate;
    bool installs;
  };
  for (const Case c : {Case{PieceFate::Vanishes, true}, Case{PieceFate::CutShort, false}}) {
    SCOPED_TRACE(c.installs ? "vanishes" : "cut short");
    TempFolder target;
    const ZipEntries payload = Payload(4, 256 << 10);
    UseSplitPayload(payload);
    bundle.Write();
    gPiecePath = t / "Disc2/Data#2";
    struct stat st {};
    ASSERT_EQ(::stat(gPiecePath.c_str(), &st), 0);
    gPieceInode = st.st_ino;
    gFate = c.fate;
    launched.clear();
    Install(target.Path(), c.installs ? std::vector<std::string>{} : std::vector<std::string>{kFailed});
    EXPECT_EQ(gFate, PieceFate::None) << "the piece was never read";
    if (c.installs) {
      for (size_t i = 0; i < payload.size(); ++i)
        EXPECT_EQ(TempFolder::ReadFile(target / ("MyApp/f" + std::to_string(i))), payload[i].content);
      EXPECT_EQ(Contents(target.Path()).size(), payload.size() + 1);
    } else {
      EXPECT_EQ(Contents(target.Path()), std::vector<std::string>{});
      ExpectNothingAfterTheFailure();
    }
    fs::remove_all(t / "post");
  }
}

// The disk turns read-only under the expansion: one message; nothing can be removed from a
// read-only disk (the archive, whole files, a file closed but not yet renamed stay), but no file
// stands half-written under its final name.
TEST_F(InstallFlowFaults, TargetThatTurnsReadOnlyDuringTheExpansion) {
  SmallDisk disk(64 << 20);
  REQUIRE_MOUNTED(disk);
  const ZipEntries payload = Payload(24, 256 << 10);
  bundle.SetPayload(payload);
  gCreationsLeft = 4;
  gTurned = false;
  gTurningDisk = &disk;
  Install(disk.Path(), {kFailed});
  gTurningDisk = nullptr;
  ASSERT_TRUE(gTurned) << "the disk could not turn read-only";
  ASSERT_TRUE(disk.SetReadOnly(false));
  int installed = 0;
  for (const std::string& item : Contents(disk.Path())) {
    // A file closed just before the disk turned cannot be renamed or removed any more: it may stay
    // under its temporary name, never under its final one.
    if (item.rfind("MyApp/f", 0) != 0) continue;
    ++installed;
    EXPECT_EQ(TempFolder::ReadFile(disk / item), payload[std::stoul(item.substr(7))].content) << item;
  }
  EXPECT_LT(installed, 24);
  ExpectNothingAfterTheFailure();
}

// The join itself: a piece cut short while it is read leaves no archive, so no short payload is
// ever unscrambled or expanded.
TEST_F(InstallFlowFaults, PieceCutShortWhileReadLeavesNoArchive) {
  fs::create_directories(t / "Disc2");
  Clipboard().SetText(t / "Disc2/");
  TempFolder::WriteFile(t / "Data#1", RandomBytes(300 << 10, 1));
  TempFolder::WriteFile(t / "Disc2/Data#2", RandomBytes(300 << 10, 2));
  TempFolder::WriteFile(t / "Disc2/Data#End", RandomBytes(300 << 10, 3));
  gPiecePath = t / "Disc2/Data#2";
  struct stat st {};
  ASSERT_EQ(::stat(gPiecePath.c_str(), &st), 0);
  gPieceInode = st.st_ino;
  gFate = PieceFate::CutShort;
  win.CombineSplitSetup(t / "Data#1", t / "MyApp.zip");
  EXPECT_EQ(gFate, PieceFate::None) << "the piece was never read";
  EXPECT_FALSE(TempFolder::Exists(t / "MyApp.zip"));
}
