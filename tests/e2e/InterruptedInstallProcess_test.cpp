// The real installer killed outright (SIGKILL) at any instant of an installation, then started again
// and quit at its first window: that start alone puts the base folder back to exactly the earlier
// state or exactly the whole new installation (names, bytes, modes, links), nothing hidden anywhere;
// also on an exFAT disk unmounted and mounted again in between.
#include "BundleBuilder.h"
#include "Deadline.h"
#include "DiskImage.h"
#include "InstallJournal.h"
#include "InstallerProcess.h"
#include "LinkSwap.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <thread>

namespace fs = std::filesystem;

namespace {

struct Shape {
  const char* name;
  std::function<void(const std::string& apps)> earlier;
  ZipEntries payload;
};

ZipEntries Files(const std::string& folder, int count, const std::string& content) {
  ZipEntries entries;
  for (int i = 0; i < count; ++i) entries.push_back({folder + "/f" + std::to_string(i), content + std::to_string(i)});
  return entries;
}

ZipEntries operator+(ZipEntries a, const ZipEntries& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void EarlierApp(const std::string& apps) {
  TempFolder::WriteFile(apps + "/MyApp/Settings/user.cfg", "the user's settings");
  TempFolder::WriteFile(apps + "/MyApp/f0", "old 0");
  ::chmod((apps + "/MyApp/Settings/user.cfg").c_str(), 0600);
  fs::create_symlink("Settings/user.cfg", apps + "/MyApp/settings-link");
}

const Shape kShapes[] = {
    {"OneFolder", EarlierApp, Files("MyApp", 6, "new ")},
    {"SeveralTopLevelItems",
     [](const std::string& apps) {
       EarlierApp(apps);
       TempFolder::WriteFile(apps + "/MyApp Readme.txt", "old readme");
     },
     Files("MyApp", 3, "new ") + ZipEntries{{"MyApp Readme.txt", "new readme"}, {"MyApp Tools/tool", "new tool"}}},
    {"MergeIntoAFolderWithTheUsersFiles",
     [](const std::string& apps) {
       EarlierApp(apps);
       TempFolder::WriteFile(apps + "/Common/mine.txt", "the user's own");
       TempFolder::WriteFile(apps + "/Common/Fonts/shared.ttf", "old font");
       ::chmod((apps + "/Common/mine.txt").c_str(), 0640);
     },
     Files("MyApp", 3, "new ") + ZipEntries{{"Common/Fonts/shared.ttf", "new font"}, {"Common/Fonts/added.ttf", "added"},
                                          {"Common/added.txt", "added"}}},
};

class InterruptedInstallProcess : public InstallerProcess {
protected:
  std::string apps = t / "Applications";

  std::string Bundle(const ZipEntries& payload) {
    BundleBuilder b(t / "Volumes/Disc");
    b.SetExecutable(BundleBuilder::Executable::Installer).SetTargetFolder("MyApp").SetApplicationFolder(true);
    b.SetPayload(payload);
    b.Write();
    return b.ExecutablePath();
  }

  void Reset(const Shape& shape) {
    // Emptied, not removed: it may be a mount point.
    fs::create_directories(apps);
    for (const auto& e : fs::directory_iterator(apps)) fs::remove_all(e.path());
    shape.earlier(apps);
  }

  // A start that the user quits at its first window.
  void StartAndQuitAtTheFirstWindow(const std::string& executable) {
    QProcess p;
    ASSERT_TRUE(t.Start(p, executable, {{"NERETHIX_UNATTENDED_ANSWER", "0"}}));
    ASSERT_TRUE(t.WaitForReport(p.processId(), "window: TolvStubWindow", 20000)) << t.Log();
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    EXPECT_EQ(InstallerSandbox::Finish(p, 20000), 143);
  }

  // The items at or below names of apps that begin with prefix.
  int CountUnder(const std::string& prefix) {
    int count = 0;
    for (const auto& e : fs::recursive_directory_iterator(apps))
      if (e.path().filename().string().rfind(prefix, 0) == 0)
        count += 1 + (e.is_directory() ? static_cast<int>(std::distance(fs::recursive_directory_iterator(e.path()), {})) : 0);
    return count;
  }
  bool AnyHidden() { return CountUnder(".nx") > 0; }

  // The Applications folder after a kill and a start quit at its first window: exactly the earlier
  // or exactly the new installation, nothing hidden; counts which.
  struct Outcomes {
    std::map<std::string, std::string> earlier, installed;
    int earlierSeen = 0, newSeen = 0;
  };
  void CheckAfterTheNextStart(const std::string& executable, Outcomes& o) {
    StartAndQuitAtTheFirstWindow(executable);
    const auto after = LinkSwap::Snapshot(apps);
    EXPECT_FALSE(AnyHidden());
    EXPECT_TRUE(after == o.earlier || after == o.installed);
    o.earlierSeen += after == o.earlier;
    o.newSeen += after == o.installed;
  }

  // The run killed just before its n-th step (a rename, removal, sync or record) of the placing and
  // of the earlier items' removal, for every n until a run finishes; after each kill, what comes
  // between (a remount) and the next start, checked.
  void KillAtEachStep(const Shape& shape, const std::string& executable, Outcomes& o,
                      const std::function<bool()>& between = {}) {
    for (int step = 1;; ++step) {
      SCOPED_TRACE("killed at step " + std::to_string(step));
      Reset(shape);
      QProcess killed;
      ASSERT_TRUE(t.Start(killed, executable, {{"NERETHIX_KILL_AT_STEP", std::to_string(step)}}));
      ASSERT_TRUE(killed.waitForFinished(60000));
      const bool finished = killed.exitStatus() == QProcess::NormalExit;
      if (between) {
        ASSERT_TRUE(between());
      }
      CheckAfterTheNextStart(executable, o);
      if (finished) {
        EXPECT_EQ(killed.exitCode(), 0);
        break;
      }
      ASSERT_LT(step, 100);
    }
  }

  // The run killed just before its step `run`, which leaves an undo to do (a staging folder holding
  // items); then a start killed at the m-th step of its settling, for every m until one settles
  // whole; after each kill what comes between, and the next start checked. Counts the starts
  // killed inside a removal (a goes-name left standing, or the staging folder emptied in part).
  void KillTheSettlingAtEachStep(const Shape& shape, const std::string& executable, long run, Outcomes& o,
                                 const std::function<bool()>& between, int& insideRemoval) {
    for (int m = 1;; ++m) {
      SCOPED_TRACE("the run killed at step " + std::to_string(run) + ", its settling at step " + std::to_string(m));
      Reset(shape);
      QProcess killed;
      ASSERT_TRUE(t.Start(killed, executable, {{"NERETHIX_KILL_AT_STEP", std::to_string(run)}}));
      ASSERT_TRUE(killed.waitForFinished(60000));
      ASSERT_EQ(killed.exitStatus(), QProcess::CrashExit);
      const int staged = CountUnder(InstallJournal::kStagePrefix);
      ASSERT_GT(staged, 5) << "the staging folder holds items to remove";
      ASSERT_TRUE(between());
      QProcess settling;
      ASSERT_TRUE(t.Start(settling, executable, {{"NERETHIX_UNATTENDED_ANSWER", "0"}, {"NERETHIX_KILL_AT_STEP", std::to_string(m)}}));
      const long pid = settling.processId();
      const auto windowShown = [&] {
        for (const std::string& line : t.Report(pid))
          if (line.rfind("window: TolvStubWindow", 0) == 0) return true;
        return false;
      };
      ASSERT_TRUE(Deadline::WaitUntil([&] { return InstallerSandbox::Ended(pid) || windowShown(); },
                                      "the settling start killed, or its first window"));
      const bool settled = windowShown();
      if (settled) ::kill(static_cast<pid_t>(pid), SIGTERM);
      EXPECT_EQ(InstallerSandbox::Finish(settling, 20000), settled ? 143 : -1);
      const int left = CountUnder(InstallJournal::kStagePrefix);
      insideRemoval += !settled && (CountUnder(".nxgone-") > 0 || (left > 1 && left < staged));
      ASSERT_TRUE(between());
      CheckAfterTheNextStart(executable, o);
      if (settled) break;
      ASSERT_LT(m, 200);
    }
  }

  // The earlier installation, and the new one a whole run of executable makes of it.
  Outcomes Ends(const Shape& shape, const std::string& executable) {
    Outcomes o;
    Reset(shape);
    o.earlier = LinkSwap::Snapshot(apps);
    QProcess whole;
    EXPECT_TRUE(t.Start(whole, executable));
    EXPECT_EQ(InstallerSandbox::Finish(whole, 60000), 0) << t.Log();
    o.installed = LinkSwap::Snapshot(apps);
    EXPECT_NE(o.installed, o.earlier);
    return o;
  }
};

}  // namespace

// The kill comes just before the n-th step (a rename, removal, sync or record) of the placing and
// of the earlier items' removal, for every n until a run finishes; each shape a case of its own.
class EachShape : public InterruptedInstallProcess, public ::testing::WithParamInterface<size_t> {};

TEST_P(EachShape, KilledAtEachStepTheNextStartLeavesTheEarlierOrTheNew) {
  const Shape& shape = kShapes[GetParam()];
  const std::string executable = Bundle(shape.payload);
  Outcomes o = Ends(shape, executable);
  KillAtEachStep(shape, executable, o);
  EXPECT_GT(o.earlierSeen, 0);
  EXPECT_GT(o.newSeen, 1) << "killed during the earlier items' removal";
}

INSTANTIATE_TEST_SUITE_P(InterruptedInstallProcess, EachShape, ::testing::Range<size_t>(0, std::size(kShapes)),
                         [](const auto& info) { return std::string(kShapes[info.param].name); });

// Kills at 40 instants spread over one whole run, from the start of the process to its end.
TEST_F(InterruptedInstallProcess, KilledAtFortyInstantsOfARunTheNextStartLeavesTheEarlierOrTheNew) {
  const Shape shape{"Sweep",
                    [](const std::string& apps) {
                      EarlierApp(apps);
                      for (int i = 0; i < 150; ++i)
                        TempFolder::WriteFile(apps + "/Common/old" + std::to_string(i), "the user's " + std::to_string(i));
                    },
                    Files("MyApp", 1500, "new ") + Files("Common", 300, "shared ")};
  const std::string executable = Bundle(shape.payload);
  Reset(shape);
  Outcomes o;
  o.earlier = LinkSwap::Snapshot(apps);
  const auto begun = std::chrono::steady_clock::now();
  QProcess whole;
  ASSERT_TRUE(t.Start(whole, executable));
  ASSERT_EQ(InstallerSandbox::Finish(whole, 60000), 0) << t.Log();
  const auto length = std::chrono::steady_clock::now() - begun;
  o.installed = LinkSwap::Snapshot(apps);

  constexpr int kInstants = 40;
  for (int i = 0; i < kInstants; ++i) {
    const auto at = length * i / kInstants;
    SCOPED_TRACE("killed after " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(at).count()) + " ms");
    Reset(shape);
    QProcess killed;
    ASSERT_TRUE(t.Start(killed, executable));
    std::this_thread::sleep_for(at);
    killed.kill();
    ASSERT_TRUE(killed.waitForFinished(30000));
    CheckAfterTheNextStart(executable, o);
  }
  EXPECT_GT(o.earlierSeen, 0);
  std::cout << "[ sweep    ] a run takes " << std::chrono::duration_cast<std::chrono::milliseconds>(length).count()
            << " ms; " << o.earlierSeen << " kills left the earlier installation, " << o.newSeen << " the new one\n";
}

// The start that settles a killed run is itself killed at instants spread over its settling, then
// started again: a payload that replaces 2,000 plug-ins in a folder of the user's, its run killed
// half-way through the placing (the settling undoes) or once all is placed (it finishes). The
// start after that leaves exactly the earlier or exactly the new installation: never the user's
// earlier plug-ins gone with the new ones.
TEST_F(InterruptedInstallProcess, ASettlingKilledAtTwelveInstantsIsFinishedByTheStartAfterIt) {
  constexpr int kPlugins = 2000;
  const Shape shape{"Plugins",
                    [](const std::string& apps) {
                      EarlierApp(apps);
                      for (int i = 0; i < kPlugins; ++i)
                        TempFolder::WriteFile(apps + "/Common/Plugins/f" + std::to_string(i), "the user's " + std::to_string(i));
                    },
                    Files("MyApp", 3, "new ") + Files("Common/Plugins", kPlugins, "new ")};
  const std::string executable = Bundle(shape.payload);
  Outcomes o = Ends(shape, executable);

  // Steps: the earlier MyApp set aside, then each plug-in set aside and placed, then MyApp placed;
  // the step after those is the sync that comes before the earlier items' removal.
  const struct {
    const char* name;
    long step;
  } runs[] = {{"killed half-way through the placing", 1 + kPlugins}, {"killed once all is placed", 2 + 2 * kPlugins + 1}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    const auto killRun = [&] {
      Reset(shape);
      QProcess killed;
      ASSERT_TRUE(t.Start(killed, executable, {{"NERETHIX_KILL_AT_STEP", std::to_string(run.step)}}));
      ASSERT_TRUE(killed.waitForFinished(60000));
      ASSERT_EQ(killed.exitStatus(), QProcess::CrashExit);
    };
    // How long a start takes to settle it and show its first window.
    killRun();
    const auto begun = std::chrono::steady_clock::now();
    QProcess timed;
    ASSERT_TRUE(t.Start(timed, executable, {{"NERETHIX_UNATTENDED_ANSWER", "0"}}));
    ASSERT_TRUE(t.WaitForReport(timed.processId(), "window: TolvStubWindow", 30000)) << t.Log();
    const auto length = std::chrono::steady_clock::now() - begun;
    timed.kill();
    timed.waitForFinished(30000);
    EXPECT_TRUE(LinkSwap::Snapshot(apps) == o.earlier || LinkSwap::Snapshot(apps) == o.installed);

    constexpr int kInstants = 12;
    for (int i = 1; i <= kInstants; ++i) {
      const auto at = length * i / (kInstants + 1);
      SCOPED_TRACE("its settling killed after " +
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(at).count()) + " ms");
      killRun();
      QProcess settling;
      ASSERT_TRUE(t.Start(settling, executable, {{"NERETHIX_UNATTENDED_ANSWER", "0"}}));
      std::this_thread::sleep_for(at);
      settling.kill();
      ASSERT_TRUE(settling.waitForFinished(30000));
      CheckAfterTheNextStart(executable, o);
    }
  }
  EXPECT_GT(o.earlierSeen, 0);
  EXPECT_GT(o.newSeen, 0);
}

// On an exFAT disk (FUSE), a payload without links that replaces MyApp and merges 12 items into a
// folder of the user's (6 of them over the user's own).
class OnAnExfatDisk : public InterruptedInstallProcess {
protected:
  const Shape shape{"Exfat",
                    [](const std::string& apps) {
                      TempFolder::WriteFile(apps + "/MyApp/Settings/user.cfg", "the user's settings");
                      TempFolder::WriteFile(apps + "/MyApp/f0", "old 0");
                      for (int i = 0; i < 6; ++i)
                        TempFolder::WriteFile(apps + "/Shared/f" + std::to_string(i), "the user's " + std::to_string(i));
                      TempFolder::WriteFile(apps + "/Shared/mine.txt", "the user's own");
                    },
                    Files("MyApp", 3, "new ") + Files("Shared", 12, "shared ")};
  std::optional<DiskImage> disk;
  void SetUp() override {
    InterruptedInstallProcess::SetUp();
    disk.emplace(DiskImage::Kind::ExfatFuse, t / "exfat.img", apps);
    if (!disk->Usable()) {
      std::cout << "[ skipped  ] no exFAT disk: " << disk->Why() << "\n";
      GTEST_SKIP() << disk->Why();
    }
  }
  void TearDown() override {
    disk.reset();
    InterruptedInstallProcess::TearDown();
  }
};

// The run killed at each step of its placing and of the earlier items' removal, the disk unmounted
// and mounted again (every inode number handed out afresh), then the installer started and quit at
// its first window. Exactly the earlier or the new installation, nothing hidden; the archive, which
// no start could tell from a user's file there, never takes its name on such a disk.
TEST_F(OnAnExfatDisk, MountedAgainTheNextStartLeavesTheEarlierOrTheNew) {
  const std::string executable = Bundle(shape.payload);
  Outcomes o = Ends(shape, executable);
  EXPECT_EQ(o.installed.count("/MyApp.zip"), 0u);
  KillAtEachStep(shape, executable, o, [&] { return disk->Remount(); });
  EXPECT_GT(o.earlierSeen, 0);
  EXPECT_GT(o.newSeen, 1) << "killed during the earlier items' removal";
}

// The start that settles a run killed with its staging folder full is itself killed at each step of
// its settling, inside the folder's removal too, the disk mounted again after each kill: the start
// after it still undoes the run, to exactly the earlier installation.
TEST_F(OnAnExfatDisk, ASettlingKilledInsideItsRemovalIsFinishedByTheStartAfterIt) {
  const std::string executable = Bundle(shape.payload);
  Outcomes o = Ends(shape, executable);
  // Step 2 is the first of the commit: the earlier MyApp set aside, the whole payload staged.
  int insideRemoval = 0;
  const auto begun = std::chrono::steady_clock::now();
  KillTheSettlingAtEachStep(shape, executable, 2, o, [&] { return disk->Remount(); }, insideRemoval);
  std::cout << "[ settling ] " << insideRemoval << " starts killed inside the staging folder's removal, in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun).count() << " ms\n";
  EXPECT_GT(insideRemoval, 10) << "the settling killed inside the staging folder's removal";
  EXPECT_EQ(o.newSeen, 0) << "a run killed before its decision is undone";
  EXPECT_GT(o.earlierSeen, 10);
}
