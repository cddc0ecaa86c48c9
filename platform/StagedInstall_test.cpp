#include "StagedInstall.h"

#include "OtherRun.h"
#include "PlatformSettings.h"
#include "RunRegistry.h"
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

namespace {

// Every item below folder, as "path" or "path=content" for a file, "path->target" for a link, with
// its mode.
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> items;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    std::string item = fs::relative(e.path(), folder).string();
    if (e.is_symlink()) item += "->" + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file()) item += "=" + TempFolder::ReadFile(e.path().string());
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    if (!e.is_symlink()) item += " " + std::to_string(st.st_mode & 07777);
    items.push_back(item);
  }
  std::sort(items.begin(), items.end());
  return items;
}

bool AnyHidden(const std::string& folder) {
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.path().filename().string().rfind(".nx", 0) == 0) return true;
  return false;
}

// A sandbox root of its own, so that the runs folder is the test's.
class StagedInstallTest : public ::testing::Test {
protected:
  TempFolder root;
  std::string base = root / "Applications";
  void SetUp() override {
    PlatformSettings::SetRoot(root.Path());
    fs::create_directories(base);
  }
  void TearDown() override { PlatformSettings::Reset(); }

  // Runs work in a child process that ends the way work ends it (outright, by the kill seam, or
  // by returning); the exit status.
  int InChild(const std::function<int()>& work) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(work());
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
  }
};

// The shapes of an installation: what the base folder holds before, what the payload brings.
struct Shape {
  const char* name;
  std::function<void(const std::string& base)> earlier;
  std::function<void(const std::string& staging)> payload;
  bool replace;  // the earlier "MyApp" is set aside before the expansion, as after the replace prompt
};

const Shape kShapes[] = {
    {"OneFolder",
     [](const std::string& b) {
       TempFolder::WriteFile(b + "/MyApp/user.cfg", "the user's settings");
       TempFolder::WriteFile(b + "/MyApp/bin/tool", "old tool");
       fs::create_symlink("bin/tool", b + "/MyApp/link");
     },
     [](const std::string& s) {
       for (int i = 0; i < 5; ++i) TempFolder::WriteFile(s + "/MyApp/f" + std::to_string(i), "new " + std::to_string(i));
     },
     true},
    {"SeveralTopLevelItems",
     [](const std::string& b) {
       TempFolder::WriteFile(b + "/MyApp/user.cfg", "the user's settings");
       TempFolder::WriteFile(b + "/MyApp Readme.txt", "old readme");
       TempFolder::WriteFile(b + "/Tool", "old tool");
     },
     [](const std::string& s) {
       TempFolder::WriteFile(s + "/MyApp/f", "new");
       TempFolder::WriteFile(s + "/MyApp Readme.txt", "new readme");
       TempFolder::WriteFile(s + "/Tool/inside", "a folder now");
       TempFolder::WriteFile(s + "/Extra.txt", "new extra");
     },
     true},
    {"MergeIntoTheUsersFolder",
     [](const std::string& b) {
       TempFolder::WriteFile(b + "/Common/mine.txt", "the user's own");
       TempFolder::WriteFile(b + "/Common/Fonts/shared.ttf", "old font");
       TempFolder::WriteFile(b + "/Common/Fonts/keep.ttf", "the user's font");
       ::chmod((b + "/Common/mine.txt").c_str(), 0640);
     },
     [](const std::string& s) {
       TempFolder::WriteFile(s + "/Common/Fonts/shared.ttf", "new font");
       TempFolder::WriteFile(s + "/Common/Fonts/added.ttf", "added font");
       TempFolder::WriteFile(s + "/Common/added.txt", "added");
       TempFolder::WriteFile(s + "/Common/mine.txt/now-a-folder", "x");
     },
     false},
};

int Install(const std::string& base, const Shape& shape) {
  StagedInstall stage(base);
  if (!stage.Ready() || (shape.replace && !stage.SetAside("MyApp"))) return 2;
  shape.payload(stage.StagingPath());
  if (!stage.Commit()) return 3;
  StagedInstall::WaitForFinishing();
  return 0;
}

}  // namespace

// Killed at every rename or removal of the placing and of the earlier items' removal in turn, the
// next start leaves the base folder exactly as it was or exactly as the whole new installation,
// with nothing hidden anywhere in it.
TEST_F(StagedInstallTest, KilledAtAnyStepTheNextStartLeavesTheEarlierOrTheNew) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    fs::remove_all(base);
    fs::create_directories(base);
    shape.earlier(base);
    const std::vector<std::string> earlier = Listing(base);
    // The whole new installation, from a run nobody killed.
    ASSERT_EQ(InChild([&] { return Install(base, shape); }), 0);
    const std::vector<std::string> installed = Listing(base);
    ASSERT_NE(installed, earlier);

    int earlierSeen = 0, newSeen = 0;
    for (long step = 1;; ++step) {
      SCOPED_TRACE("killed at step " + std::to_string(step));
      fs::remove_all(base);
      fs::create_directories(base);
      shape.earlier(base);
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
    EXPECT_TRUE(InstallJournal::Names(RunRegistry::Folder()->Fd()).empty()) << "no journal stays once the run is settled";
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
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(StagedInstall::RecoverEnded(), 0);
  EXPECT_FALSE(fs::exists(base + "/MyApp")) << "the live run's work is left as it is";
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(StagedInstall::RecoverEnded(), 1);
  EXPECT_EQ(TempFolder::ReadFile(base + "/MyApp/user.cfg"), "the user's settings");
  EXPECT_FALSE(AnyHidden(base));
  ::close(ready[0]);
  ::close(ready[1]);
}

// What counts is the installation's lock, never a process id: a journal whose lock is free is
// settled even while the process that wrote it (this one, with its id) is still running.
TEST_F(StagedInstallTest, ALiveProcessOfTheSameIdDoesNotHoldRecoveryBack) {
  TempFolder::WriteFile(base + "/MyApp/user.cfg", "the user's settings");
  struct stat st {};
  ASSERT_EQ(::stat(base.c_str(), &st), 0);
  {
    InstallJournal journal(base + "/", st.st_dev, st.st_ino);
    ASSERT_TRUE(journal.Valid());
    ASSERT_TRUE(journal.Append({{InstallJournal::Op::kAside, "", "MyApp", ".nxaside-0123456789abcdef-1"}}));
    fs::rename(base + "/MyApp", base + "/.nxaside-0123456789abcdef-1");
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
