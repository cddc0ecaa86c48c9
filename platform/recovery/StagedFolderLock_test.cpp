// The folder's lock as a file of the user's runs folder: whatever stands at its name that no run
// could hold is taken away, never waited on.
#include "StagedInstall.h"
#include "StagedSteps.h"

#include "FifoWait.h"
#include "RunRegistry.h"
#include "StagedShapes.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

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
