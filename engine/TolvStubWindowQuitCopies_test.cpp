// A quit while the payload's archive is written, by the copy beside the expansion or by the join of
// a split payload's pieces, ends the run within a second, however large the payload: the copy stops
// at its next block and the join lets the quit reach it between blocks; no half archive stays.
#include "BundleBuilder.h"
#include "Clipboard.h"
#include "EngineTestSupport.h"
#include "ExpansionSeam.h"
#include "FolderDialogAnswers.h"
#include "Launcher.h"
#include "MenuBar1.h"
#include "PendingFile.h"
#include "Quit.h"
#include "QuitRecorder.h"
#include "QuitSignals.h"
#include "SpecialFolder.h"
#include "TolvStubWindow.h"
#include "ViewConstScrambler.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kGiB = int64_t{1} << 30;

uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

// Writes at path the payload file of a zip holding entries, with gap bytes between its last entry
// and its central directory: a valid archive of that size whose gap, scrambled, is all zero bytes,
// so that the file is sparse and costs no disk and no memory to make.
void WriteSparsePayload(const std::string& path, const ZipEntries& entries, int64_t gap) {
  std::string zip = MakeZip(entries);
  const size_t end = zip.rfind(std::string("PK\x05\x06", 4));
  ASSERT_NE(end, std::string::npos);
  const uint32_t directory = Le32(zip, end + 16);
  const uint32_t moved = directory + static_cast<uint32_t>(gap);
  std::memcpy(zip.data() + end + 16, &moved, 4);
  std::string head = zip.substr(0, directory);
  std::string tail = zip.substr(directory);
  ViewConst::ScrambleChunk(head.data(), head.size(), 0, true);
  ViewConst::ScrambleChunk(tail.data(), tail.size(), static_cast<uint64_t>(directory + gap), true);
  fs::remove(path);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), directory + gap), static_cast<ssize_t>(tail.size()));
  ::close(fd);
}

// A file of size bytes that takes no disk (a hole).
void WriteSparse(const std::string& path, int64_t size) {
  fs::remove(path);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

// Names in the folder that a run writes while the archive is unfinished.
int HalfWritten(const std::string& folder) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(folder)) n += e.path().filename().string().rfind(".nxpart-", 0) == 0;
  return n;
}

class QuitDuringTheArchive : public ::testing::Test {
protected:
  QuitDuringTheArchive() { bundle.SetTargetFolder("MyApp").SetApplicationFolder(false); }

  // Runs the main expansion into base; the run's time from the quit (when quitAt was set) to its end.
  double RunAndTimeTheQuit(const std::string& base) {
    shown.driver.Expect("SelectFolderDialog").Do(PickFolder(base));
    auto running = bundle.MakeRunning();
    EXPECT_TRUE(win.ReadData());
    QuitGuard::Run([&] { win.ExpandFolder(); });
    const auto end = Clock::now();
    return quitAt ? std::chrono::duration<double>(end - *quitAt).count() : -1;
  }

  EngineSandbox sandbox;
  ShownMessages shown;
  BundleBuilder bundle{sandbox.Tmp() / "Disc"};
  TolvStubWindow win;
  Launcher::ScopedOverride launches{[](const Launcher::LaunchRequest&) { return true; }};
  MenuBar1 bar;
  std::optional<Clock::time_point> quitAt;
};

ZipEntries SmallEntries() {
  ZipEntries entries;
  for (int i = 0; i < 8; ++i) entries.push_back({"MyApp/f" + std::to_string(i), std::string(1000, 'a' + i)});
  return entries;
}

}  // namespace

// The archive's copy of a 1 GiB payload is under way when Quit is pressed: the run is over within
// a second, with neither the archive nor its unfinished copy left.
TEST_F(QuitDuringTheArchive, QuitDuringTheCopyOfALargePayloadEndsTheRunWithinASecond) {
  const std::string base = sandbox.Tmp() / "Apps";
  fs::create_directories(base);
  bundle.SetPayload(SmallEntries());
  bundle.Write();
  WriteSparsePayload(bundle.ResourcesPath() + "/Data2", SmallEntries(), kGiB);

  QuitRecorder quit;
  bar.Install();
  bool copying = false;
  ExpansionSeam::ScopedAfterEntries after(2, [&] {
    copying = HalfWritten(base) == 1;
    quitAt = Clock::now();
    win.QuitBtn->click();
  });
  const double seconds = RunAndTimeTheQuit(base);

  EXPECT_TRUE(copying) << "the copy was not under way at the quit";
  EXPECT_EQ(quit.Code(), 0);
  ASSERT_GE(seconds, 0) << "no quit";
  EXPECT_LT(seconds, 1.0);
  RecordProperty("seconds_from_quit_to_end", std::to_string(seconds));
  std::printf("copy of 1 GiB: %.3f s from the quit to the end of the run\n", seconds);
  EXPECT_EQ(TempFolder::Names(base), std::vector<std::string>{}) << "no archive, no half copy, no installation";
}

// The relaunched copy joins pieces of 1.5 GiB each when SIGTERM comes: the run is over within a
// second with the signal's code, and the unfinished join is gone.
TEST_F(QuitDuringTheArchive, SignalDuringTheJoinOfLargePiecesEndsTheRunWithinASecond) {
  const std::string base = sandbox.Tmp() / "Apps";
  fs::create_directories(base);
  // Pieces are joined by the relaunched copy, which runs from a numbered temporary folder.
  bundle = BundleBuilder(SpecialFolder::Temporary()->NativePath() + "/4822");
  bundle.SetTargetFolder("MyApp").SetApplicationFolder(false);
  const std::string disc = sandbox.Tmp() / "Disc2";
  fs::create_directories(disc);
  bundle.SetSplitPayload(SmallEntries(), {disc, disc});
  bundle.Write();
  ASSERT_TRUE(Clipboard().SetText(disc + "/"));
  WriteSparse(bundle.ResourcesPath() + "/Data#1", kGiB + kGiB / 2);
  WriteSparse(disc + "/Data#2", kGiB + kGiB / 2);
  WriteSparse(disc + "/Data#End", kGiB + kGiB / 2);

  QuitRecorder quit;
  QuitSignals::Install();
  bool joining = false;
  // The signal comes as the join makes its file beside the installation and begins to fill it.
  PendingFile::ScopedWatch atTheJoin([&](bool made, const std::string&) {
    if (!made || quitAt || HalfWritten(base) != 1) return;
    joining = true;
    quitAt = Clock::now();
    ::kill(::getpid(), SIGTERM);
  });
  const double seconds = RunAndTimeTheQuit(base);
  QuitSignals::Uninstall();

  EXPECT_TRUE(joining) << "the join was not under way at the signal";
  EXPECT_EQ(quit.Code(), QuitSignals::ExitCodeFor(SIGTERM));
  ASSERT_GE(seconds, 0) << "no signal";
  EXPECT_LT(seconds, 1.0);
  std::printf("join of 4.5 GiB: %.3f s from the signal to the end of the run\n", seconds);
  EXPECT_EQ(TempFolder::Names(base), std::vector<std::string>{}) << "no archive, no half join, no installation";
}
