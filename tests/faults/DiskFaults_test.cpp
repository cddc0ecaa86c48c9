// Disks that fill up or turn read-only under the steps that write files: the expansion, the
// unscrambling and the copies. Each ends in a failure it reports, with nothing half-written under a
// final name and no temporary file left behind.
#include "Archive.h"
#include "BundleBuilder.h"
#include "Clipboard.h"
#include "ModalDriver.h"
#include "PlatformSettings.h"
#include "RandomBytes.h"
#include "SmallDisk.h"
#include "TempFolder.h"
#include "TestHttpServer.h"
#include "Timer.h"
#include "TolvStubWindow.h"
#include "ViewConstFiles.h"
#include "ViewConstGlobals.h"
#include "ViewConstScrambler.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Temporary files of the writers under root (".nxpart-", ".nxscramble-").
std::vector<std::string> Leftovers(const std::string& root) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(".nx", 0) == 0) found.push_back(it->path().string());
  }
  return found;
}

#define REQUIRE_MOUNTED(disk) \
  if (!(disk).Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs the right to mount)"

}  // namespace

TEST(DiskFaults, ExpansionOntoADiskThatFillsFailsWithoutHalfFiles) {
  SmallDisk disk(6 << 20);
  REQUIRE_MOUNTED(disk);
  TempFolder t;
  const std::string big = RandomBytes(3 << 20, 7);  // does not compress: needs 3 MiB
  TempFolder::WriteFile(t / "a.zip", MakeZip({{"small", "s", false, 0}, {"big.bin", big, false, 0}, {"after", "a", false, 0}}));
  const int64_t freeBefore = disk.FreeBytes();
  // The archive fits the disk when the expansion begins; something else fills it after the first
  // entry, leaving 1 MiB.
  bool filled = false;
  Archive::ExpandOptions fillAfterFirst;
  fillAfterFirst.progress = [&](const Archive::Progress&) {
    if (!filled) disk.Fill(1 << 20);
    filled = true;
    return true;
  };

  // One thread, and the installer's road (where a large entry is inflated apart from the archive
  // reader), on one thread so that the first entry is written before the disk fills.
  for (const bool parallel : {false, true}) {
    SCOPED_TRACE(parallel);
    filled = false;
    const std::string out = disk / (parallel ? "par" : "out");
    auto r = parallel ? Archive::ExpandZipParallel(t / "a.zip", out, fillAfterFirst, 1)
                      : Archive::ExpandZip(t / "a.zip", out, fillAfterFirst);
    fs::remove(disk / "ballast");
    EXPECT_TRUE(filled);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("big.bin"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("No space left"), std::string::npos) << r.error;
    EXPECT_FALSE(TempFolder::Exists(disk / (parallel ? "par/big.bin" : "out/big.bin")));
    EXPECT_EQ(TempFolder::ReadFile(disk / (parallel ? "par/small" : "out/small")), "s");
    EXPECT_TRUE(Leftovers(disk.Path()).empty());
    // The partial data went with its temporary file: the disk is not left full.
    EXPECT_GT(disk.FreeBytes(), freeBefore - (64 << 10) * (parallel ? 2 : 1));
  }
}

TEST(DiskFaults, UnscramblingOnAFullDiskKeepsTheFileAsItWas) {
  SmallDisk disk(1 << 20);
  REQUIRE_MOUNTED(disk);
  const std::string data = RandomBytes(600 << 10, 8);  // the rewrite needs a second copy: no room for it
  TempFolder::WriteFile(disk / "Data2", data);

  EXPECT_FALSE(ViewConst::EncryptDecryptFileEnd(disk / "Data2", false));
  EXPECT_EQ(TempFolder::ReadFile(disk / "Data2"), data);
  EXPECT_TRUE(Leftovers(disk.Path()).empty());
}

TEST(DiskFaults, CopiesOntoAFullDiskLeaveNoPartialTarget) {
  SmallDisk disk(1 << 20);
  REQUIRE_MOUNTED(disk);
  TempFolder t;
  TempFolder::WriteFile(t / "src/big", RandomBytes(1536 << 10, 9));
  TempFolder::WriteFile(t / "src/small", "s");

  EXPECT_FALSE(ViewConst::CopyFile(t / "src/big", disk / "big"));
  EXPECT_FALSE(TempFolder::Exists(disk / "big"));
  EXPECT_FALSE(ViewConst::CopyFolder(t / "src", disk / "folder"));
  EXPECT_FALSE(TempFolder::Exists(disk / "folder/big"));
  EXPECT_TRUE(Leftovers(disk.Path()).empty());
}

TEST(DiskFaults, ExpansionIntoAFolderThatTurnsReadOnlyStops) {
  SmallDisk disk(16 << 20);
  REQUIRE_MOUNTED(disk);
  TempFolder t;
  ZipEntries entries;
  for (unsigned i = 0; i < 6; ++i) entries.push_back({"f" + std::to_string(i), RandomBytes(1 << 20, i), false, 0});
  TempFolder::WriteFile(t / "a.zip", MakeZip(entries));

  Archive::ExpandOptions options;
  bool turned = false;
  options.progress = [&](const Archive::Progress& p) {
    if (!turned && p.entriesDone >= 2) turned = disk.SetReadOnly(true);
    return true;
  };
  auto r = Archive::ExpandZip(t / "a.zip", disk / "out", options);
  ASSERT_TRUE(turned);
  ASSERT_TRUE(disk.SetReadOnly(false));
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("Read-only"), std::string::npos) << r.error;
  EXPECT_LT(r.entriesWritten, 6);
  for (unsigned i = 0; i < 6; ++i) {
    const std::string f = disk / ("out/f" + std::to_string(i));
    if (TempFolder::Exists(f)) {
      EXPECT_EQ(TempFolder::ReadFile(f), RandomBytes(1 << 20, i)) << f;
    }
  }
  EXPECT_TRUE(Leftovers(disk.Path()).empty());
}

// The engine's steps with the platform root and the clipboard in a sandbox. The pieces of a split
// payload joined on a disk that fills, or with a piece that cannot be read, leave no archive, so the
// expansion finds none and says the installation failed.
class EngineFaults : public ::testing::Test {
protected:
  EngineFaults() {
    PlatformSettings::SetRoot(t / "root");
    fs::create_directories(t / "root");
    fs::create_directories(t / "Disc");
    Clipboard().SetText(t / "Disc/");
  }
  ~EngineFaults() override { PlatformSettings::SetRoot(""); }
  TempFolder t;
};

TEST_F(EngineFaults, ADiskThatFillsLeavesNoArchive) {
  SmallDisk disk(1 << 20);
  REQUIRE_MOUNTED(disk);
  TempFolder::WriteFile(t / "Data#1", RandomBytes(400 << 10, 1));
  TempFolder::WriteFile(t / "Disc/Data#2", RandomBytes(400 << 10, 2));
  TempFolder::WriteFile(t / "Disc/Data#End", RandomBytes(400 << 10, 3));
  const int64_t freeBefore = disk.FreeBytes();

  TolvStubWindow().CombineSplitSetup(t / "Data#1", disk / "MyApp.zip");
  EXPECT_FALSE(TempFolder::Exists(disk / "MyApp.zip"));
  EXPECT_GE(disk.FreeBytes(), freeBefore);
}

TEST_F(EngineFaults, APieceThatCannotBeReadLeavesNoArchive) {
  TempFolder::WriteFile(t / "Data#1", "first");
  TempFolder::WriteFile(t / "Disc/Data#2", "second");
  fs::create_directory(t / "Disc/Data#3");  // there, but no data comes out of it
  TempFolder::WriteFile(t / "Disc/Data#End", "end");

  TolvStubWindow().CombineSplitSetup(t / "Data#1", t / "MyApp.zip");
  EXPECT_FALSE(TempFolder::Exists(t / "MyApp.zip"));
}

// A copy command whose destination disk is full says so once and leaves no partial copy.
TEST_F(EngineFaults, CopyCommandOntoAFullDiskSaysSoOnce) {
  SmallDisk disk(1 << 20);
  REQUIRE_MOUNTED(disk);
  ViewConst::gLineBreak = "\n";
  TempFolder::WriteFile(t / "MyApp/big", RandomBytes(1536 << 10, 4));
  TolvStubWindow w;
  w.fTargetFolder = t / "MyApp";
  w.fPostCopy = "big=" + (disk / "big");
  ModalDriver driver;
  driver.Expect("MsgBox").Text("", "Install Error\n\nFile Copy Failed: big").Press("OK");
  w.PostInstallCopy();
  driver.Finish();
  EXPECT_FALSE(TempFolder::Exists(disk / "big"));
  EXPECT_TRUE(Leftovers(disk.Path()).empty());
}

// A download onto a disk that fills while the body arrives (announced or not): the download fails
// with its message, and neither the archive nor its temporary file stays to hold the space.
TEST(DiskFaults, DownloadOntoADiskThatFillsLeavesNothing) {
  SmallDisk disk(1 << 20);
  REQUIRE_MOUNTED(disk);
  const std::string zip = MakeZip({{"big.bin", RandomBytes(3 << 20, 11), false, 0}});
  TestHttpServer server;
  Timer::ScopedSpeed faster(30);
  const int64_t freeBefore = disk.FreeBytes();
  for (const bool announce : {true, false}) {
    SCOPED_TRACE(announce ? "announced" : "unannounced");
    TestHttpServer::Answer a;
    a.body = zip;
    a.announceLength = announce;
    server.SetAnswer("/big.zip", a);
    ModalDriver driver;
    driver.Ignore("THttpProgress");
    driver.Expect("MsgBox").Text("", "Setup file download failed.").Press("OK");
    EXPECT_FALSE(TolvStubWindow().DownloadURL(server.Url("/big.zip"), "Big.zip", disk / "Big", false));
    driver.Finish();
    EXPECT_FALSE(TempFolder::Exists(disk / "Big.zip"));
    EXPECT_FALSE(TempFolder::Exists(disk / "Big"));
    EXPECT_TRUE(Leftovers(disk.Path()).empty());
    EXPECT_GE(disk.FreeBytes(), freeBefore);
  }
}
