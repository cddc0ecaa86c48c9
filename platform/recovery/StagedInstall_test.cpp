#include "StagedInstall.h"

#include "Deadline.h"
#include "OtherRun.h"
#include "PendingFile.h"
#include "PlatformSettings.h"
#include "RunRegistry.h"
#include "StagedShapes.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace fs = std::filesystem;

using namespace StagedShapes;

namespace {

class StagedInstallTest : public Fixture {};

}  // namespace

// Killed at every step of the placing and of the earlier items' removal in turn, the
// next start leaves the base folder exactly as it was or exactly as the whole new installation,
// with nothing hidden anywhere in it.
TEST_F(StagedInstallTest, KilledAtAnyStepTheNextStartLeavesTheEarlierOrTheNew) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    const auto [earlier, installed] = EndsOf(shape);

    int earlierSeen = 0, newSeen = 0;
    for (long step = 1;; ++step) {
      SCOPED_TRACE("killed at step " + std::to_string(step));
      Reset(shape);
      const int status = InChild([&] {
        StagedInstall::KillAtStep(step);
        return Install(base, shape);
      });
      StagedInstall::RecoverEnded();
      const std::vector<std::string> after = Listing(base);
      EXPECT_FALSE(AnyHidden(base));
      EXPECT_TRUE(after == earlier || after == installed) << ::testing::PrintToString(after);
      earlierSeen += after == earlier;
      newSeen += after == installed;
      if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
        break;  // past the last step: the run finished
      }
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
      ASSERT_LT(step, 100);
    }
    EXPECT_GT(earlierSeen, 0);
    EXPECT_GT(newSeen, 1);
  }
}

// Within one run: what is set aside comes back unless the commit went through; a commit places every
// item, replaces the installation folder set aside and an earlier file whole, lets an earlier folder
// take the new items in beside its own, and leaves nothing hidden.
TEST_F(StagedInstallTest, SetAsideReturnsUnlessCommittedAndCommitLeavesNothingHidden) {
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "ended before the commit");
    fs::remove_all(base);
    const Shape& shape = kShapes[1];
    fs::create_directories(base);
    shape.earlier(base);
    const std::vector<std::string> earlier = Listing(base);
    {
      StagedInstall stage(base);
      ASSERT_TRUE(stage.Ready());
      EXPECT_EQ(fs::status(stage.StagingPath()).permissions(), fs::perms::owner_all);
      ASSERT_TRUE(stage.SetAside("MyApp"));
      EXPECT_FALSE(fs::exists(base + "/MyApp"));
      shape.payload(stage.StagingPath());
      if (commit) {
        ASSERT_TRUE(stage.Commit());
      }
    }
    StagedInstall::WaitForFinishing();
    EXPECT_FALSE(AnyHidden(base));
    if (commit) {
      EXPECT_EQ(TempFolder::ReadFile(base + "/MyApp Readme.txt"), "new readme");
      EXPECT_EQ(TempFolder::ReadFile(base + "/Tool/inside"), "a folder now");
      EXPECT_FALSE(fs::exists(base + "/MyApp/user.cfg"));
    } else {
      EXPECT_EQ(Listing(base), earlier);
    }
    EXPECT_TRUE(Journals().empty()) << "no journal stays once the run is settled";
  }
}

// An earlier item whose name was made again while it was set aside (the old application still
// writing its log) and a run that then fails: the earlier installation stays, visible beside the
// new item, through any number of later runs and starts.
TEST_F(StagedInstallTest, AnEarlierItemWhoseNameWasTakenAgainStaysVisible) {
  TempFolder::WriteFile(base + "/MyApp/user.cfg", "the user's settings");
  {
    StagedInstall stage(base);
    ASSERT_TRUE(stage.SetAside("MyApp"));
    TempFolder::WriteFile(base + "/MyApp/log.txt", "written by the running application");
    TempFolder::WriteFile(stage.StagingPath() + "/MyApp/f", "new");
    // Ends without a commit, as a failed expansion does.
  }
  for (int later = 0; later < 3; ++later) {
    StagedInstall::RecoverEnded();
    { StagedInstall other(base); }
  }
  EXPECT_EQ(TempFolder::ReadFile(base + "/MyApp (earlier)/user.cfg"), "the user's settings");
  EXPECT_EQ(TempFolder::ReadFile(base + "/MyApp/log.txt"), "written by the running application");
  EXPECT_EQ(TempFolder::Names(base), (std::vector<std::string>{"MyApp", "MyApp (earlier)"}));
}

// A name of 240 bytes (80 three-byte characters) is set aside like any other: a failed run puts
// it back whole, where once it was deleted for want of room for its hidden name.
TEST_F(StagedInstallTest, ALongNameIsSetAsideAndComesBackWhole) {
  std::string name;
  for (int i = 0; i < 80; ++i) name += "\xe6\x97\xa5";
  TempFolder::WriteFile(base + "/" + name + "/user.cfg", "the user's settings");
  {
    StagedInstall stage(base);
    ASSERT_TRUE(stage.SetAside(name));
    TempFolder::WriteFile(stage.StagingPath() + "/" + name + "/f", "new");
  }
  EXPECT_EQ(TempFolder::Names(base), std::vector<std::string>{name});
  EXPECT_EQ(TempFolder::ReadFile(base + "/" + name + "/user.cfg"), "the user's settings");
}

// A live run's lock keeps a second start's hands off its installation, whatever its process id;
// once it is gone, the next start puts the earlier installation back.
TEST_F(StagedInstallTest, ALiveRunsLockKeepsRecoveryAwayUntilItEnds) {
  TempFolder::WriteFile(base + "/MyApp/user.cfg", "the user's settings");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    StagedInstall stage(base);
    if (!stage.SetAside("MyApp")) ::_exit(2);
    const char byte = 1;
    if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);  // a child that ends without its byte ends the read
  char byte = 0;
  const bool aside = Deadline::Readable(ready[0], "the child's word that it set MyApp aside") &&
                     ::read(ready[0], &byte, 1) == 1;
  if (!aside) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  ASSERT_TRUE(aside);
  EXPECT_EQ(StagedInstall::RecoverEnded(), 0);
  EXPECT_FALSE(fs::exists(base + "/MyApp")) << "the live run's work is left as it is";
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(StagedInstall::RecoverEnded(), 1);
  EXPECT_EQ(TempFolder::ReadFile(base + "/MyApp/user.cfg"), "the user's settings");
  EXPECT_FALSE(AnyHidden(base));
  ::close(ready[0]);
}

// What counts is the installation's lock, never a process id: a journal whose lock is free is
// settled even while the process that wrote it (this one, with its id) is still running.
TEST_F(StagedInstallTest, ALiveProcessOfTheSameIdDoesNotHoldRecoveryBack) {
  TempFolder::WriteFile(base + "/MyApp/user.cfg", "the user's settings");
  {
    InstallJournal journal(base + "/", IdOf(base));
    ASSERT_TRUE(journal.Valid());
    const std::string hidden = NameOf(journal, InstallJournal::kAsidePrefix, 1);
    ASSERT_TRUE(journal.Append({{InstallJournal::Op::kAside, "", "MyApp", hidden, IdOf(base + "/MyApp")}}));
    fs::rename(base + "/MyApp", base + "/" + hidden);
  }  // the descriptor closes: the lock is free, the journal stays
  EXPECT_EQ(StagedInstall::RecoverEnded(), 1);
  EXPECT_EQ(TempFolder::ReadFile(base + "/MyApp/user.cfg"), "the user's settings");
  EXPECT_FALSE(AnyHidden(base));
}

// Temporary names of ended runs go, those of live runs and of this one stay, whatever kind of item.
TEST_F(StagedInstallTest, TheSweepTakesOnlyWhatEndedRunsLeft) {
  const OtherRun live = OtherRun::Live();
  const std::string ended = OtherRun::Ended(), unregistered = "0123456789abcdef";
  const std::string own = RunRegistry::UniqueName(".nxpart-");
  TempFolder::WriteFile(base + "/.nxpart-" + ended + "-1", "half");
  TempFolder::WriteFile(base + "/.nxpart-" + unregistered + "-2.zip", "half");
  TempFolder::WriteFile(base + "/.nxpart-" + ended + "-3/inside", "half folder");
  fs::create_symlink("/", base + "/.nxpart-" + ended + "-4");
  TempFolder::WriteFile(base + "/.nxpart-" + live.id + "-1", "being written");
  TempFolder::WriteFile(base + "/" + own, "ours");
  TempFolder::WriteFile(base + "/.nxpart-" + ended, "no counter: not a name of ours");
  TempFolder::WriteFile(base + "/.nxpart-XYZ-1", "not a run id");
  Posix::UniqueFd dir = Posix::Open(base, O_RDONLY | O_DIRECTORY);
  EXPECT_EQ(RunRegistry::SweepGone(dir.Get(), ".nxpart-"), 4);
  std::vector<std::string> kept{".nxpart-" + live.id + "-1", own, ".nxpart-" + ended, ".nxpart-XYZ-1"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(TempFolder::Names(base), kept);
  EXPECT_TRUE(fs::exists("/")) << "a link is removed, never followed";
}

TEST_F(StagedInstallTest, MakesAMissingBaseFolderAndRefusesARelativeOne) {
  {
    StagedInstall stage(base + "/a/b");
    EXPECT_TRUE(stage.Ready());
    EXPECT_TRUE(fs::is_directory(base + "/a/b"));
  }
  EXPECT_TRUE(fs::is_empty(base + "/a/b")) << "the unused staging folder goes";
  EXPECT_FALSE(StagedInstall("relative/base").Ready());
}

// The run's archive beside the installation is recorded before it takes its name, and the journal
// stays until the run is done with it: a run killed after its installation stood and its earlier
// items went, but before it removed its archive, leaves the archive to the next start, which
// removes it; a file the user put at that name meanwhile is not the run's and stays.
TEST_F(StagedInstallTest, AnArchiveLeftByAKilledRunGoesUnlessItIsNoLongerTheRuns) {
  for (const bool usersOwn : {false, true}) {
    SCOPED_TRACE(usersOwn ? "the user's file at the archive's name" : "the run's archive");
    Reset(kShapes[0]);
    const int status = InChild([&] {
      StagedInstall stage(base);
      if (!stage.Ready() || !stage.SetAside("MyApp")) return 2;
      kShapes[0].payload(stage.StagingPath());
      PendingFile archive(base, ".nxpart-", 0600);
      if (!archive.Created() || ::write(archive.Fd(), "zip", 3) != 3 || !stage.ClaimFile("MyApp.zip", archive.Fd()) ||
          !archive.Commit("MyApp.zip", PendingFile::Sync::kNo, PendingFile::Place::kNew) || !stage.Commit())
        return 3;
      if (!Deadline::WaitUntil([&] { return TempFolder::Names(base) == std::vector<std::string>{"MyApp", "MyApp.zip"}; },
                               "the base folder to hold just MyApp and MyApp.zip"))
        return 4;
      ::raise(SIGKILL);
      return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    if (usersOwn) {
      TempFolder::WriteFile(base + "/mine.zip", "the user's own");
      fs::rename(base + "/mine.zip", base + "/MyApp.zip");
    }
    EXPECT_EQ(StagedInstall::RecoverEnded(), 1);
    EXPECT_EQ(TempFolder::ReadFile(base + "/MyApp.zip"), usersOwn ? "the user's own" : "");
    EXPECT_EQ(fs::exists(base + "/MyApp.zip"), usersOwn);
    EXPECT_EQ(TempFolder::ReadFile(base + "/MyApp/f0"), "new 0");
    EXPECT_TRUE(Journals().empty());
  }
}

// The archive's name is freed only of the run's own file: a file of the user's there stays and the
// name is not free; the run's own claimed file goes. On a disk that numbers its items afresh at each
// mount no later start could tell the run's archive from the user's file, so no name is freed and no
// file claimed there.
TEST_F(StagedInstallTest, TheArchivesNameIsFreedOnlyOfTheRunsOwnFile) {
  {
    StagedInstall stage(base);
    ASSERT_TRUE(stage.Ready());
    TempFolder::WriteFile(base + "/MyApp.zip", "the user's own");
    EXPECT_FALSE(stage.FreeName("MyApp.zip"));
    EXPECT_EQ(TempFolder::ReadFile(base + "/MyApp.zip"), "the user's own");
    fs::remove(base + "/MyApp.zip");
    ASSERT_TRUE(stage.FreeName("MyApp.zip"));
    PendingFile archive(base, ".nxpart-", 0600);
    ASSERT_TRUE(stage.ClaimFile("MyApp.zip", archive.Fd()));
    ASSERT_TRUE(archive.Commit("MyApp.zip", PendingFile::Sync::kNo, PendingFile::Place::kNew));
    EXPECT_TRUE(stage.FreeName("MyApp.zip"));
    EXPECT_FALSE(fs::exists(base + "/MyApp.zip"));
  }
  StagedInstall::ScopedRemount fuse;
  StagedInstall stage(base);
  ASSERT_TRUE(stage.Ready());
  EXPECT_FALSE(stage.FreeName("MyApp.zip"));
  PendingFile archive(base, ".nxpart-", 0600);
  EXPECT_FALSE(stage.ClaimFile("MyApp.zip", archive.Fd()));
}
