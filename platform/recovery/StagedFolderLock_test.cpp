// The folder's lock as a file of the user's runs folder: whatever stands at its name that no run
// could hold is taken away, never waited on, and the sweep of lock files left by killed runs never
// lets two runs hold one folder.
#include "StagedInstall.h"
#include "StagedSteps.h"

#include "Deadline.h"
#include "FifoWait.h"
#include "RunRegistry.h"
#include "StagedShapes.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

namespace fs = std::filesystem;

using namespace StagedShapes;

namespace {

// Thrown by a wait that must not happen: the run gives up instead of waiting for ever.
struct Waited {};

class FolderLockName : public Fixture {
protected:
  // The path of the folder's lock file in the runs folder.
  std::string LockPath() {
    struct stat st {};
    EXPECT_EQ(::stat(base.c_str(), &st), 0);
    char name[64];
    std::snprintf(name, sizeof name, "folder-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    return RunRegistry::Folder()->Path() + "/" + name;
  }

  // One installation of a.txt into the base folder, giving up at its first wait for the folder.
  // True when it installed without waiting.
  bool InstallWithoutWaiting() {
    int waits = 0;
    std::optional<StagedInstall> stage;
    try {
      stage.emplace(base, [&waits] {
        ++waits;
        throw Waited{};
      });
    } catch (const Waited&) {
    }
    EXPECT_EQ(waits, 0) << "the run waited for the folder";
    if (!stage || !stage->Ready()) return false;
    TempFolder::WriteFile(stage->StagingPath() + "/a.txt", "new a");
    const bool committed = stage->Commit();
    stage.reset();
    StagedInstall::WaitForFinishing();
    return committed && TempFolder::ReadFile(base + "/a.txt") == "new a";
  }
};

struct Junk {
  const char* name;
  // Puts the junk at the lock file's path; outside is a folder of the test's beside the runs folder.
  std::function<void(const std::string& lock, const std::string& outside)> make;
  bool asRoot = false;  // junk only when made by root
};

void PrintTo(const Junk& c, std::ostream* os) { *os << c.name; }

class JunkAtTheLockName : public FolderLockName, public ::testing::WithParamInterface<Junk> {};

}  // namespace

// Something at the lock file's name that no run could hold as its lock: the installation neither
// waits nor hangs on it, it installs, and the thing is gone from the runs folder; nothing it led to
// is touched. For root a file of the user's with mode 0444 opens for writing all the same: it is
// then a lock file a run can hold, taken and let go as such; for anyone else it is junk.
TEST_P(JunkAtTheLockName, IsTakenAwayNeverWaitedOn) {
  const Junk& c = GetParam();
  if (c.asRoot && ::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  const std::string lock = LockPath();
  const std::string outside = root / "outside";
  fs::create_directories(outside);
  TempFolder::WriteFile(outside + "/target.txt", "the user's file");
  c.make(lock, outside);
  const std::vector<std::string> outsideBefore = Listing(outside);
  struct stat junk {};
  ASSERT_EQ(::lstat(lock.c_str(), &junk), 0) << "no junk made";

  bool installed = false;
  if (S_ISFIFO(junk.st_mode)) {
    EXPECT_TRUE(ReturnsWithoutWaitingOnFifo(lock, [&] { installed = InstallWithoutWaiting(); }))
        << "the run opened the pipe at the lock file's name";
  } else {
    installed = InstallWithoutWaiting();
  }
  EXPECT_TRUE(installed);
  struct stat after {};
  EXPECT_NE(::lstat(lock.c_str(), &after), 0) << "something is left at the lock file's name";
  EXPECT_EQ(Listing(outside), outsideBefore);
  EXPECT_EQ(Journals(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    StagedFolderLock, JunkAtTheLockName,
    ::testing::Values(
        Junk{"FolderWithAFileInIt",
             [](const std::string& lock, const std::string&) { TempFolder::WriteFile(lock + "/inside.txt", "x"); }},
        Junk{"NamedPipe", [](const std::string& lock, const std::string&) { ::mkfifo(lock.c_str(), 0600); }},
        Junk{"LinkToAFileOfTheUsers",
             [](const std::string& lock, const std::string& outside) {
               fs::create_symlink(outside + "/target.txt", lock);
             }},
        Junk{"LinkToAFolder",
             [](const std::string& lock, const std::string& outside) { fs::create_directory_symlink(outside, lock); }},
        Junk{"FileOfAnotherUser",
             [](const std::string& lock, const std::string&) {
               TempFolder::WriteFile(lock, "");
               ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
             },
             true},
        Junk{"ReadOnlyFileOfTheUsers",
             [](const std::string& lock, const std::string&) {
               TempFolder::WriteFile(lock, "");
               ::chmod(lock.c_str(), 0444);
             }}),
    [](const auto& info) { return std::string(info.param.name); });

// A lock file a killed run left stands unheld; the sweep of lock files takes its lock, and in the
// moment before it removes the name a run comes for the folder: one that does not wait, and one
// that waits. Never do two hold the folder at once, and once all let go the folder can be had again.
TEST_F(FolderLockName, RunComingInTheSweepsGapNeverSharesTheFolder) {
  const std::string lock = LockPath();
  const std::string lockName = fs::path(lock).filename().string();
  {
    // Made locked and closed: the name stands, nobody holds it.
    const Posix::UniqueFd left = RunRegistry::CreateLocked(RunRegistry::Folder()->Fd(), lockName);
    ASSERT_TRUE(left);
  }
  const Posix::UniqueFd folder = Posix::Open(base, O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(folder);

  std::optional<Staged::FolderLock> atOnce, waited;
  std::promise<void> triedOnce;
  std::thread waiter;
  bool gap = false;
  {
    Staged::ScopedSweepGap seam([&](const std::string& name) {
      if (fs::path(name).filename() != lockName) return;
      gap = true;
      atOnce.emplace(folder.Get(), nullptr);
      waiter = std::thread([&] {
        const auto until = std::chrono::steady_clock::now() + Deadline::kWait;
        bool told = false;
        const std::function<void()> waiting = [&] {
          if (!told) triedOnce.set_value();
          told = true;
          if (std::chrono::steady_clock::now() > until) throw Waited{};
          std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the lock's own poll
        };
        try {
          waited.emplace(folder.Get(), &waiting);
        } catch (const Waited&) {
          ADD_FAILURE() << "the waiting run never had the folder";
        }
      });
      // The waiting run looks once while the sweep holds the file, then the sweep goes on.
      EXPECT_EQ(triedOnce.get_future().wait_for(Deadline::kWait), std::future_status::ready)
          << "the waiting run took the folder while the sweep held its lock file";
    });
    Staged::SweepFolderLocks();
  }
  if (waiter.joinable()) waiter.join();
  ASSERT_TRUE(gap) << "the sweep never came to the lock file";
  ASSERT_TRUE(atOnce && waited);
  EXPECT_FALSE(atOnce->Held() && waited->Held()) << "two runs hold the folder";
  EXPECT_TRUE(atOnce->Held() || waited->Held()) << "the folder was lost";
  {
    Staged::FolderLock third(folder.Get(), nullptr);
    EXPECT_FALSE(third.Held()) << "a third run holds the folder beside the one that has it";
  }
  atOnce.reset();
  waited.reset();
  Staged::FolderLock later(folder.Get(), nullptr);
  EXPECT_TRUE(later.Held()) << "once all let go, the folder cannot be had";
}
