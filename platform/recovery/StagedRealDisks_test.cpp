// Settling on real disk images mounted for the test (loop devices; exFAT through FUSE, ext4 with
// 128-byte inodes): a user's file at a placed name, on an inode number used again or on a disk that
// keeps no numbers; another disk mounted at the base folder's path while the run's is away. Each
// skips, saying why, where the machine cannot mount an image.
#include "StagedInstall.h"

#include "DiskImage.h"
#include "StagedShapes.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>

namespace fs = std::filesystem;

using namespace StagedShapes;

namespace {

bool Killed(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

bool Says(const std::vector<std::string>& notes, const std::string& what) {
  return ::testing::PrintToString(notes).find(what) != std::string::npos;
}

struct UsersFile {
  const char* name;
  DiskImage::Kind kind;
  // Saved at the placed name after the kill, with the placed file's modification time.
  const char* content;
  // The file system must hand the placed file's inode number to it (else the case proves nothing).
  bool onTheSameNumber;
};

void PrintTo(const UsersFile& c, std::ostream* os) { *os << c.name; }

class UsersFileOnARealDisk : public Fixture, public ::testing::WithParamInterface<UsersFile> {};

}  // namespace

// A run killed after placing "a.txt" over an earlier one; the user deletes the placed file and saves
// their own at the name; the disk is unmounted and mounted again. On ext4 made with 128-byte inodes
// (no birth times) the user's file takes the placed one's inode number, size and time, and only the
// file handle's generation tells them apart; on exFAT there are no lasting numbers and the sign
// (here the size) tells. The next start keeps the user's file, brings the earlier "a.txt" back
// beside it, leaves nothing hidden and no journal.
TEST_P(UsersFileOnARealDisk, StaysAndTheEarlierItemComesBackBesideIt) {
  const UsersFile& c = GetParam();
  DiskImage disk(c.kind, root / "disk.img", root / "disk");
  if (!disk.Usable()) GTEST_SKIP() << disk.Why();
  base = disk.MountPoint() + "/Applications";
  constexpr int kTries = 5;
  for (int attempt = 1;; ++attempt) {
    fs::remove_all(base);
    TempFolder::WriteFile(base + "/a.txt", "earlier a");
    const int run = InChild([&] {
      StagedInstall stage(base);
      if (!stage.Ready()) return 2;
      TempFolder::WriteFile(stage.StagingPath() + "/a.txt", "new a");
      TempFolder::WriteFile(stage.StagingPath() + "/b.txt", "new b");
      StagedInstall::ScopedTrace trace([](const std::string& step) {
        if (step == "rename b.txt") ::raise(SIGKILL);
      });
      return stage.Commit() ? 0 : 3;
    });
    ASSERT_TRUE(Killed(run)) << run;
    const std::string a = base + "/a.txt";
    ASSERT_EQ(TempFolder::ReadFile(a), "new a");
    struct stat placed {};
    ASSERT_EQ(::stat(a.c_str(), &placed), 0);
    fs::remove(a);
    TempFolder::WriteFile(a, c.content);
    const struct timespec times[2] = {placed.st_atim, placed.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
    if (!c.onTheSameNumber) break;
    const InstallJournal::Identity users = IdOf(a);
    ASSERT_EQ(users.birth, 0u) << "this ext4 keeps birth times: the case needs 128-byte inodes";
    ASSERT_EQ(fs::file_size(a), static_cast<uintmax_t>(placed.st_size)) << "the sizes must not tell the files apart";
    if (users.ino == placed.st_ino) break;
    // Missed: this try's run settled (the user's file kept) before the next.
    StagedInstall::RecoverEnded();
    if (attempt == kTries)
      GTEST_SKIP() << "the file system gave the user's file a new inode number in " << kTries << " tries";
  }
  ASSERT_TRUE(disk.Remount()) << disk.Why();

  std::vector<std::string> notes;
  EXPECT_EQ(StagedInstall::RecoverEnded(&notes), 1) << ::testing::PrintToString(notes);
  EXPECT_EQ(TempFolder::ReadFile(base + "/a.txt"), c.content);
  EXPECT_EQ(TempFolder::ReadFile(base + "/a.txt (earlier)"), "earlier a");
  EXPECT_EQ(TempFolder::Names(base), (std::vector<std::string>{"a.txt", "a.txt (earlier)"}));
  EXPECT_FALSE(AnyHidden(base));
  EXPECT_TRUE(Journals().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Disks, UsersFileOnARealDisk,
    ::testing::Values(UsersFile{"Ext4WithoutBirthTimes_TheSameNumberSizeAndTime", DiskImage::Kind::Ext4, "mine!", true},
                      UsersFile{"ExfatThroughFuse_AnotherSize", DiskImage::Kind::ExfatFuse, "the user's own a", false}),
    [](const ::testing::TestParamInfo<UsersFile>& info) { return std::string(info.param.name); });

class RealDisks : public Fixture {};

// Two exFAT disks mounted in turn at one path. A run on the first is killed mid-placing (its earlier
// "MyApp" set aside, part of the new installation placed); the second disk, with a "MyApp" of its
// own, is mounted there instead: a start leaves it untouched and keeps the journal. With the first
// disk back, the next start settles it: exactly the earlier or the new installation, nothing
// hidden, no journal.
TEST_F(RealDisks, AnotherDiskAtTheBasePathIsLeftAloneUntilTheRunsDiskIsBack) {
  const std::string at = root / "disk";
  DiskImage other(DiskImage::Kind::ExfatFuse, root / "other.img", at);
  if (!other.Usable()) GTEST_SKIP() << other.Why();
  base = at + "/Applications";
  TempFolder::WriteFile(base + "/MyApp/user.cfg", "the other disk's settings");
  TempFolder::WriteFile(base + "/MyApp Readme.txt", "the other disk's readme");
  const std::vector<std::string> others = Listing(at);
  ASSERT_TRUE(other.Unmount());
  DiskImage disk(DiskImage::Kind::ExfatFuse, root / "run.img", at);
  if (!disk.Usable()) GTEST_SKIP() << disk.Why();

  const Shape& shape = kShapes[1];  // several top-level items, placed one after another
  const auto [earlier, installed] = EndsOf(shape);
  Reset(shape);
  int renames = 0;
  const int run = InChild([&] {
    // The earlier "MyApp" set aside, then the readme set aside and placed.
    StagedInstall::ScopedTrace trace([&renames](const std::string& step) {
      if (step.rfind("rename ", 0) == 0 && ++renames == 4) ::raise(SIGKILL);
    });
    return Install(base, shape);
  });
  ASSERT_TRUE(Killed(run)) << run;
  const std::vector<std::string> left = Listing(base);
  ASSERT_TRUE(AnyHidden(base));
  ASSERT_NE(left, earlier);
  ASSERT_NE(left, installed);

  ASSERT_TRUE(disk.Unmount());
  ASSERT_TRUE(other.Mount()) << other.Why();
  std::vector<std::string> notes;
  EXPECT_EQ(StagedInstall::RecoverEnded(&notes), 0);
  EXPECT_TRUE(Says(notes, "kept for later")) << ::testing::PrintToString(notes);
  EXPECT_EQ(Listing(at), others);
  EXPECT_EQ(Journals().size(), 1u);

  ASSERT_TRUE(other.Unmount());
  ASSERT_TRUE(disk.Mount()) << disk.Why();
  EXPECT_EQ(Listing(base), left);
  notes.clear();
  EXPECT_EQ(StagedInstall::RecoverEnded(&notes), 1) << ::testing::PrintToString(notes);
  const std::vector<std::string> after = Listing(base);
  EXPECT_TRUE(after == earlier || after == installed) << ::testing::PrintToString(after);
  EXPECT_FALSE(AnyHidden(base));
  EXPECT_TRUE(Journals().empty());
}
