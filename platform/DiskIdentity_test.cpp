// The identity of the disk that holds an item, on real disk images mounted on loop devices: the file
// system's UUID as blkid reads it, the same through a remount and another port, different for
// another disk mounted at the same folder, and nothing where no disk stands behind a folder.
#include "DiskIdentity.h"

#include "DiskImage.h"
#include "PosixFile.h"
#include "SmallDisk.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Of() of the item at path, opened for the call.
std::string IdentityAt(const std::string& path) {
  Posix::UniqueFd fd = Posix::Open(path, O_RDONLY);
  EXPECT_TRUE(fd) << "cannot open " << path << ": " << std::strerror(errno);
  return fd ? DiskIdentity::Of(fd.Get()) : "(not opened)";
}

// What the blkid tool prints as the device's file system UUID.
std::string BlkidUuid(const std::string& device) {
  std::string out, errors;
  EXPECT_TRUE(DiskImage::Run("blkid", {"-s", "UUID", "-o", "value", device}, &out, &errors)) << errors;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

#define SKIP_UNLESS_USABLE(disk)                                  \
  if (!(disk).Usable()) {                                         \
    std::cout << "[ skipped  ] no disk image: " << (disk).Why() << "\n"; \
    GTEST_SKIP() << (disk).Why();                                 \
  }

class DiskIdentityOnImage : public ::testing::TestWithParam<DiskImage::Kind> {
protected:
  TempFolder t;
};

TEST_P(DiskIdentityOnImage, IsTheFileSystemsUuidForTheFolderAndItsFilesThroughARemountAndAnotherPort) {
  DiskImage disk(GetParam(), t / "disk.img", t / "mnt");
  SKIP_UNLESS_USABLE(disk);
  TempFolder::WriteFile(t / "mnt/App/file.txt", "bytes");
  const std::string uuid = BlkidUuid(disk.Device());
  ASSERT_FALSE(uuid.empty()) << "blkid tells no UUID of " << disk.Device();
  const std::string expected = "uuid:" + uuid;

  const auto expectEverywhere = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(IdentityAt(t / "mnt"), expected);
    EXPECT_EQ(IdentityAt(t / "mnt/App"), expected);
    EXPECT_EQ(IdentityAt(t / "mnt/App/file.txt"), expected);
  };
  expectEverywhere("first mount");
  ASSERT_TRUE(disk.Remount());
  expectEverywhere("mounted again");
  const std::string firstDevice = disk.Device();
  ASSERT_TRUE(disk.Replug()) << disk.Why();
  ASSERT_NE(disk.Device(), firstDevice);
  expectEverywhere("mounted from another loop device");
  // The folder the disk was mounted on, on the disk below it, is another disk's.
  ASSERT_TRUE(disk.Unmount());
  EXPECT_NE(IdentityAt(t / "mnt"), expected);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DiskIdentityOnImage,
                         ::testing::Values(DiskImage::Kind::ExfatFuse, DiskImage::Kind::Ext4),
                         [](const auto& info) { return info.param == DiskImage::Kind::ExfatFuse ? "ExfatFuse" : "Ext4"; });

// Many USB disks share a label and so a mount path: the identity tells them apart.
TEST(DiskIdentity, TwoExfatDisksMountedInTurnAtOneFolderAreTwoDisks) {
  TempFolder t;
  DiskImage first(DiskImage::Kind::ExfatFuse, t / "first.img", t / "USB");
  SKIP_UNLESS_USABLE(first);
  const std::string firstId = IdentityAt(t / "USB");
  ASSERT_TRUE(first.Unmount());

  DiskImage second(DiskImage::Kind::ExfatFuse, t / "second.img", t / "USB");
  SKIP_UNLESS_USABLE(second);
  const std::string secondId = IdentityAt(t / "USB");
  EXPECT_EQ(secondId, "uuid:" + BlkidUuid(second.Device()));
  EXPECT_NE(secondId, firstId);
  ASSERT_TRUE(second.Unmount());

  ASSERT_TRUE(first.Mount());
  EXPECT_EQ(IdentityAt(t / "USB"), firstId);
  EXPECT_EQ(firstId, "uuid:" + BlkidUuid(first.Device()));
}

// A file system with no block device behind it gives "": a tmpfs or an overlay mounted again is
// another, empty or differently composed, so no value of it could stand for "the same disk". A
// tmpfs may name any source it likes, a disk's device even, and is still told from that disk.
TEST(DiskIdentity, FoldersWithNoDiskBehindThemHaveNoIdentity) {
  TempFolder t;
  SmallDisk tmpfs(1 << 20);
  if (!tmpfs.Mounted()) GTEST_SKIP() << "mounting is not allowed here";
  TempFolder::WriteFile(tmpfs / "file", "bytes");
  EXPECT_EQ(IdentityAt(tmpfs.Path()), "");
  EXPECT_EQ(IdentityAt(tmpfs / "file"), "");

  for (const char* d : {"lower", "upper", "work", "overlay"}) fs::create_directories(t / d);
  TempFolder::WriteFile(t / "lower/file", "bytes");
  const std::string options = "lowerdir=" + t / "lower" + ",upperdir=" + t / "upper" + ",workdir=" + t / "work";
  if (::mount("overlay", (t / "overlay").c_str(), "overlay", 0, options.c_str()) == 0) {
    EXPECT_EQ(IdentityAt(t / "overlay"), "");
    EXPECT_EQ(IdentityAt(t / "overlay/file"), "");
    ::umount2((t / "overlay").c_str(), MNT_DETACH);
  } else {
    std::cout << "[   note   ] no overlay mount here: " << std::strerror(errno) << "\n";
  }

  DiskImage disk(DiskImage::Kind::Ext4, t / "disk.img", t / "disk");
  SKIP_UNLESS_USABLE(disk);
  fs::create_directories(t / "posing");
  ASSERT_EQ(::mount(disk.Device().c_str(), (t / "posing").c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
  EXPECT_EQ(IdentityAt(t / "posing"), "");
  ::umount2((t / "posing").c_str(), MNT_DETACH);
  EXPECT_NE(IdentityAt(t / "disk"), "");

  EXPECT_EQ(DiskIdentity::Of(-1), "");
}

TEST(DiskIdentity, AnOverrideAnswersOnAnyThreadWhileItLivesAndNests) {
  TempFolder t;
  Posix::UniqueFd fd = Posix::Open(t.Path(), O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(fd);
  const std::string real = DiskIdentity::Of(fd.Get());
  {
    DiskIdentity::ScopedOverride outer([](int f) { return "uuid:outer-" + std::to_string(f); });
    const std::string want = "uuid:outer-" + std::to_string(fd.Get());
    EXPECT_EQ(DiskIdentity::Of(fd.Get()), want);
    std::string onThread;
    std::thread([&] { onThread = DiskIdentity::Of(fd.Get()); }).join();
    EXPECT_EQ(onThread, want);
    {
      DiskIdentity::ScopedOverride inner([](int) { return std::string("uuid:inner"); });
      EXPECT_EQ(DiskIdentity::Of(fd.Get()), "uuid:inner");
    }
    EXPECT_EQ(DiskIdentity::Of(fd.Get()), want);
  }
  EXPECT_EQ(DiskIdentity::Of(fd.Get()), real);
}

}  // namespace
