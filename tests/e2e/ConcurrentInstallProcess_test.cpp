// Installers of one user started at once into one folder that holds an earlier installation: one
// places at a time, so that whichever is killed (at a step of its placing and finishing, or while it
// waits for the folder) and whatever the others do, the folder ends with the earlier installation or
// one whole new one, never a mix; a waiting one quits at once. Another user's lock on the folder
// neither stops a run nor keeps a quit from ending it. Two spellings of one folder on a disk that
// does not tell case are one folder.
#include "BundleBuilder.h"
#include "Deadline.h"
#include "DiskImage.h"
#include "InstallJournal.h"
#include "InstallerProcess.h"
#include "LinkSwap.h"
#include "RunRegistry.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kWaitingText = "Waiting for another installation into this folder to finish...";
// A quit of a run that waits, or that is held in its expansion, ends it within this.
constexpr auto kPromptly = 1s;

using Snapshot = std::map<std::string, std::string>;

// The earlier installation: MyApp with the user's settings inside it, and a folder of the user's
// own that the payload merges into.
void Earlier(const std::string& apps) {
  TempFolder::WriteFile(apps + "/MyApp/f0", "old 0");
  TempFolder::WriteFile(apps + "/MyApp/Settings/user.cfg", "the user's settings");
  TempFolder::WriteFile(apps + "/Common/Fonts/shared.ttf", "old font");
  TempFolder::WriteFile(apps + "/Common/mine.txt", "the user's own");
}

// Every installer places the same names, each with bytes of its own: runs whole one after the other
// leave what the last one leaves alone, and a mix of two shows.
ZipEntries Payload(const std::string& who) {
  ZipEntries entries;
  for (int i = 0; i < 3; ++i) entries.push_back({"MyApp/f" + std::to_string(i), who + "'s " + std::to_string(i)});
  entries.push_back({"Common/Fonts/shared.ttf", "font of " + who});
  entries.push_back({"Common/added.txt", "added by " + who});
  return entries;
}

// The folder's items with their bytes, for a failure's message.
std::string Describe(const Snapshot& s) {
  std::string out;
  for (const auto& [path, what] : s) out += "\n  " + (path.empty() ? "." : path) + "  " + what;
  return out;
}

enum class Disk { kSandbox, kExt4, kExfat };

class ConcurrentInstallProcess : public InstallerProcess {
protected:
  const std::string apps = t / "Applications";
  // The folder that holds the earlier installation; by installer, the folder its run picks in the
  // folder dialog (none: it installs into the Applications folder).
  std::string into = apps;
  std::map<std::string, std::string> picks;
  const std::string release = t / "release-the-hold";
  std::optional<DiskImage> disk;
  std::map<std::string, std::string> executables;  // by installer
  std::map<std::string, Snapshot> ends;           // "earlier", and each installer's whole installation

  // The Applications folder on a disk of its kind; false (the test skipped, saying why) where none
  // can be mounted.
  bool OnDisk(Disk kind) {
    if (kind == Disk::kSandbox) return true;
    disk.emplace(kind == Disk::kExt4 ? DiskImage::Kind::Ext4 : DiskImage::Kind::ExfatFuse, t / "disk.img", apps);
    if (disk->Usable()) return true;
    std::cout << "[ skipped  ] no disk image: " << disk->Why() << "\n";
    return false;
  }
  void TearDown() override {
    disk.reset();
    InstallerProcess::TearDown();
  }

  void Reset() {
    // Emptied, not removed: it may be a mount point.
    for (const auto& e : fs::directory_iterator(apps))
      if (e.path().filename() != "lost+found") fs::remove_all(e.path());
    fs::remove(release);
    Earlier(into);
  }

  // Writes each installer's bundle, then the ends a case may leave: the earlier installation, and
  // each installer's whole installation made by a run of it alone.
  void MakeInstallers(const std::vector<std::string>& whos) {
    for (const std::string& who : whos) {
      BundleBuilder b(t / ("Volumes/" + who));
      b.SetExecutable(BundleBuilder::Executable::Installer).SetTargetFolder("MyApp");
      b.SetApplicationFolder(!picks.count(who));
      b.SetPayload(Payload(who));
      b.Write();
      executables[who] = b.ExecutablePath();
    }
    Reset();
    ends["earlier"] = LinkSwap::Snapshot(apps);
    for (const std::string& who : whos) {
      Reset();
      auto alone = Start(who);
      ASSERT_TRUE(alone);
      ASSERT_EQ(InstallerSandbox::Finish(*alone, 60000), 0) << t.Log();
      // Another spelling of a folder on a FUSE disk is cached apart from it: looked at mounted afresh.
      if (disk && !picks.empty()) {
        ASSERT_TRUE(disk->Remount()) << disk->Why();
      }
      ends[who] = LinkSwap::Snapshot(apps);
    }
  }

  std::unique_ptr<QProcess> Start(const std::string& who, InstallerSandbox::Env env = {}) {
    if (picks.count(who)) env.emplace("NERETHIX_UNATTENDED_FOLDER", picks.at(who));
    auto p = std::make_unique<QProcess>();
    if (!t.Start(*p, executables[who], env)) return nullptr;
    return p;
  }

  // The first installer: its expansion held after one entry (the earlier MyApp set aside by then)
  // until the release file appears; killed at its killAt-th step of placing and finishing (0: never).
  std::unique_ptr<QProcess> StartHeld(const std::string& who, long killAt = 0) {
    InstallerSandbox::Env env{{"NERETHIX_HOLD_AFTER_ENTRIES", "1"}, {"NERETHIX_HOLD_RELEASE", release}};
    if (killAt > 0) env["NERETHIX_KILL_AT_STEP"] = std::to_string(killAt);
    return Start(who, env);
  }

  bool Said(long pid, const std::string& text) {
    for (const std::string& line : t.Report(pid))
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  // Starts the installers stopped at their seam before the application, then lets them all go on
  // at once.
  std::vector<std::unique_ptr<QProcess>> StartTogether(const std::vector<std::string>& whos) {
    std::vector<std::unique_ptr<QProcess>> runs;
    for (const std::string& who : whos) runs.push_back(Start(who, {{"NERETHIX_STOP_BEFORE_APPLICATION", "1"}}));
    for (const auto& p : runs)
      if (!p || !Deadline::WaitUntil([&] { return InstallerSandbox::Stopped(p->processId()); },
                                     "an installer stopped at its seam before the application"))
        return {};
    for (const auto& p : runs) ::kill(static_cast<pid_t>(p->processId()), SIGCONT);
    return runs;
  }

  // A start of the installer that the user quits at its first window: it settles what ended runs left.
  void StartAndQuitAtTheFirstWindow() {
    QProcess p;
    ASSERT_TRUE(t.Start(p, executables.begin()->second, {{"NERETHIX_UNATTENDED_ANSWER", "0"}}));
    ASSERT_TRUE(t.WaitForReport(p.processId(), "window: TolvStubWindow", 20000)) << t.Log();
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    EXPECT_EQ(InstallerSandbox::Finish(p, 20000), 143);
  }

  // Names of ours below the folder: hidden ".nx" names (those that begin with prefix) and
  // "(earlier)" copies.
  std::vector<std::string> Strays(const std::string& prefix = ".nx") {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(apps)) {
      const std::string name = e.path().filename().string();
      if (name.rfind(prefix, 0) == 0 || name.find("(earlier)") != std::string::npos)
        found.push_back(e.path().string().substr(apps.size()));
    }
    return found;
  }

  std::vector<std::string> Journals() { return InstallJournal::Names(RunRegistry::Folder()->Fd()); }

  // The folder holds exactly one of the allowed ends, nothing of ours beside it, the user's own
  // file, and no journal is left.
  void ExpectOneOf(const std::vector<std::string>& allowed) {
    const Snapshot after = LinkSwap::Snapshot(apps);
    bool one = false;
    std::string names;
    for (const std::string& end : allowed) {
      one = one || after == ends.at(end);
      names += (names.empty() ? "" : " or ") + end;
    }
    EXPECT_TRUE(one) << "expected " << names << "; the folder holds:" << Describe(after) << "\nthe log:\n" << t.Log();
    EXPECT_EQ(Strays(), std::vector<std::string>{}) << t.Log();
    EXPECT_EQ(TempFolder::ReadFile(into + "/Common/mine.txt"), "the user's own");
    EXPECT_EQ(Journals(), std::vector<std::string>{}) << t.Log();
  }
};

// --- Installers at once, one cut short ---

enum class Cut {
  kFirstKilledAtSteps,  // the one that gets the folder first, killed at its steps
  kWaitingKilled,       // one still waiting for the folder, killed (SIGKILL)
  kWaitingQuit,         // one still waiting for the folder, quit (SIGTERM)
};

// The steps of the placing and finishing are spread over a case's parts: part p kills at steps p+1,
// p+1+kParts, ... until the first installer runs to its end.
constexpr int kParts = 4;

struct Case {
  Disk disk;
  int installers;
  Cut cut;
  int part = 0;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (Disk disk : {Disk::kExt4, Disk::kExfat})
    for (int installers : {2, 3})
      for (int part = 0; part < kParts; ++part) cases.push_back({disk, installers, Cut::kFirstKilledAtSteps, part});
  for (Disk disk : {Disk::kExt4, Disk::kExfat}) cases.push_back({disk, 3, Cut::kWaitingKilled});
  cases.push_back({Disk::kSandbox, 2, Cut::kWaitingKilled});
  cases.push_back({Disk::kSandbox, 2, Cut::kWaitingQuit});
  cases.push_back({Disk::kSandbox, 3, Cut::kWaitingQuit});
  return cases;
}

std::string CaseName(const Case& c) {
  const char* disks[] = {"Sandbox", "Ext4", "Exfat"};
  const char* cuts[] = {"FirstKilledAtSteps", "WaitingKilled", "WaitingQuit"};
  std::string name = std::string(disks[static_cast<int>(c.disk)]) + "_" + std::to_string(c.installers) + "Installers_" +
                     cuts[static_cast<int>(c.cut)];
  if (c.cut == Cut::kFirstKilledAtSteps) name += "_Part" + std::to_string(c.part + 1);
  return name;
}

class AtOnce : public ConcurrentInstallProcess, public ::testing::WithParamInterface<Case> {
protected:
  const std::vector<std::string> kAll{"A", "B", "C"};

  struct Outcome {
    bool killed = false;  // A was killed at its step
    bool held = false;    // the others waited for the folder while A held it
  };

  // A case: A starts and holds in its expansion (or is killed before it gets there); the others start
  // together and wait for the folder, and one of them is signalled there when the case says so; then
  // A goes on and everyone runs to its end; then a start quit at its first window.
  void Run(const Case& c, long killAt, Outcome& o) {
    const std::vector<std::string> whos(kAll.begin(), kAll.begin() + c.installers);
    const std::vector<std::string> others(whos.begin() + 1, whos.end());
    Reset();
    auto first = StartHeld("A", killAt);
    ASSERT_TRUE(first);
    const long firstPid = first->processId();
    ASSERT_TRUE(Deadline::WaitUntil(
        [&] { return Said(firstPid, "hold: expansion") || InstallerSandbox::Ended(firstPid); },
        "installer A to hold in its expansion or end"))
        << t.Log();
    o.held = Said(firstPid, "hold: expansion");
    auto runs = StartTogether(others);
    ASSERT_EQ(runs.size(), others.size());
    for (size_t i = 0; o.held && i < runs.size(); ++i) {
      const long pid = runs[i]->processId();
      ASSERT_TRUE(Deadline::WaitUntil([&] { return Said(pid, kWaitingText); },
                                      "installer " + others[i] + "'s window to say it waits for the folder"))
          << t.Log();
    }
    if (o.held) {
      // Only A has begun: a run that got past the folder's lock would have its own journal and
      // staging folder by now.
      EXPECT_EQ(Journals().size(), 1u) << t.Log();
      EXPECT_EQ(Strays(".nxstage-").size(), 1u) << t.Log();
    }
    // The waiting one signalled: the first of the others.
    std::optional<int> signalled;
    if (c.cut != Cut::kFirstKilledAtSteps) {
      signalled = c.cut == Cut::kWaitingQuit ? SIGTERM : SIGKILL;
      const long pid = runs[0]->processId();
      ::kill(static_cast<pid_t>(pid), *signalled);
      EXPECT_TRUE(Deadline::WaitUntil([&] { return InstallerSandbox::Ended(pid); },
                                      "the waiting installer " + others[0] + " to end", kPromptly));
    }
    TempFolder::WriteFile(release, "");

    const int firstCode = InstallerSandbox::Finish(*first, 60000);
    o.killed = killAt > 0 && first->exitStatus() == QProcess::CrashExit;
    if (!o.killed) {
      EXPECT_EQ(firstCode, 0) << t.Log() << t.StandardError();
    }
    for (size_t i = 0; i < runs.size(); ++i) {
      const int code = InstallerSandbox::Finish(*runs[i], 60000);
      const int expected = i > 0 || !signalled ? 0 : *signalled == SIGTERM ? 143 : -1;
      EXPECT_EQ(code, expected) << "installer " << others[i] << "\n" << t.Log() << t.StandardError();
    }
    StartAndQuitAtTheFirstWindow();
  }
};

// A is killed at each step of its placing and finishing (cut inside its settling of the earlier
// items too), while the others wait for the folder; they take it in turn after it, settle what A
// left and install whole. The folder ends with the whole installation of one of them, never a mix,
// never A's, never the earlier one's remains beside it.
//
// One still waiting for the folder is killed or quit: it ends at once, the others install whole one
// after the other, and nothing of it is left.
TEST_P(AtOnce, TheFolderEndsWithOneWholeInstallation) {
  const Case c = GetParam();
  if (!OnDisk(c.disk)) GTEST_SKIP() << disk->Why();
  const std::vector<std::string> whos(kAll.begin(), kAll.begin() + c.installers);
  MakeInstallers(whos);
  if (HasFatalFailure()) return;

  if (c.cut != Cut::kFirstKilledAtSteps) {
    Outcome o;
    Run(c, 0, o);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(o.held);
    // A places first; the signalled one never; the one left after it last.
    ExpectOneOf({c.installers == 2 ? "A" : "C"});
    return;
  }

  const std::vector<std::string> survivors(whos.begin() + 1, whos.end());
  int killed = 0, killedWhileOthersWaited = 0;
  long step = c.part + 1;
  for (;; step += kParts) {
    SCOPED_TRACE("A killed at step " + std::to_string(step));
    Outcome o;
    Run(c, step, o);
    if (HasFatalFailure()) return;
    ExpectOneOf(survivors);
    if (!o.killed) break;
    ++killed;
    killedWhileOthersWaited += o.held;
    ASSERT_LT(step, 200);
  }
  std::cout << "[ kills    ] A killed at " << killed << " steps, " << killedWhileOthersWaited
            << " of them while the others waited; it ran to its end when killed at step " << step << "\n";
  EXPECT_GT(killedWhileOthersWaited, 0) << "no kill came while the others waited for the folder";
}

INSTANTIATE_TEST_SUITE_P(ConcurrentInstallProcess, AtOnce, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return CaseName(info.param); });

// --- Two spellings of one folder ---

// On exFAT "Apps" and "APPS" name one folder, numbered apart by the FUSE mount. The installer into
// "APPS", started while the one into "Apps" is held in its expansion, says it waits for the folder
// and begins nothing; once the first is done it replaces that installation whole: the disk holds
// its installation alone, no earlier item beside it, nothing of ours, no journal.
TEST_F(ConcurrentInstallProcess, TwoSpellingsOfOneFolderOnExfatTakeTurns) {
  if (!OnDisk(Disk::kExfat)) GTEST_SKIP() << disk->Why();
  into = apps + "/Apps";
  picks = {{"A", apps + "/Apps"}, {"B", apps + "/APPS"}};
  MakeInstallers({"A", "B"});
  if (HasFatalFailure()) return;
  Reset();
  ASSERT_TRUE(fs::exists(apps + "/APPS/MyApp/f0")) << "the disk tells case apart";

  auto first = StartHeld("A");
  ASSERT_TRUE(first);
  const long firstPid = first->processId();
  ASSERT_TRUE(t.WaitForReport(firstPid, "hold: expansion", 60000)) << t.Log();
  auto second = Start("B");
  ASSERT_TRUE(second);
  const long secondPid = second->processId();
  EXPECT_TRUE(Deadline::WaitUntil([&] { return Said(secondPid, kWaitingText) || InstallerSandbox::Ended(secondPid); },
                                  "installer B to say it waits for the folder, or end"));
  EXPECT_TRUE(Said(secondPid, kWaitingText)) << t.Log();
  EXPECT_EQ(Journals().size(), 1u) << t.Log();
  EXPECT_EQ(Strays(".nxstage-").size(), 1u) << t.Log();

  TempFolder::WriteFile(release, "");
  EXPECT_EQ(InstallerSandbox::Finish(*first, 60000), 0) << t.Log() << t.StandardError();
  EXPECT_EQ(InstallerSandbox::Finish(*second, 60000), 0) << t.Log() << t.StandardError();
  // Looked at mounted afresh: the mount numbers the two spellings apart, and what this process's
  // kernel caches hold of "Apps" need not show what B wrote through "APPS".
  ASSERT_TRUE(disk->Remount()) << disk->Why();
  ExpectOneOf({"B"});
}

// --- Another user's lock on the folder ---

// Another user (nobody) holding flock(LOCK_EX) on a folder, from a child process of that user, until
// the object ends.
class OtherUsersLock {
public:
  OtherUsersLock(const std::string& folder, uid_t uid, gid_t gid) {
    if (::pipe(fReady) != 0 || ::pipe(fGo) != 0) {
      ADD_FAILURE() << "no pipes";
      return;
    }
    fChild = ::fork();
    if (fChild == 0) {
      // Async-signal-safe calls only: the test process has threads.
      ::close(fReady[0]);
      ::close(fGo[1]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(10);
      const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
      if (fd < 0) ::_exit(11);
      if (::flock(fd, LOCK_EX) != 0) ::_exit(12);
      const char byte = 1;
      if (::write(fReady[1], &byte, 1) != 1) ::_exit(13);
      char got;
      while (::read(fGo[0], &got, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(fReady[1]);
    ::close(fGo[0]);
    char byte = 0;
    if (fChild > 0 && Deadline::Readable(fReady[0], "the other user to lock the folder") && ::read(fReady[0], &byte, 1) == 1)
      fHeld = true;
    // A lock we can take right away would hold nothing back.
    const int probe = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fHeld && (::flock(probe, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK)) fHeld = false;
    ::close(probe);
  }
  ~OtherUsersLock() {
    ::close(fGo[1]);
    ::close(fReady[0]);
    int status = 0;
    if (fChild > 0) Deadline::ChildEnds(fChild, &status, "the other user's child");
  }
  OtherUsersLock(const OtherUsersLock&) = delete;
  OtherUsersLock& operator=(const OtherUsersLock&) = delete;
  bool Held() const { return fHeld; }

private:
  int fReady[2] = {-1, -1}, fGo[2] = {-1, -1};
  pid_t fChild = -1;
  bool fHeld = false;
};

enum class Locked { kBeforeTheRun, kWhileHeld };
enum class Then { kGoesOn, kQuit };
struct LockCase {
  const char* name;
  Locked locked;
  Then then;
};

class OtherUser : public ConcurrentInstallProcess, public ::testing::WithParamInterface<LockCase> {};

// Another user's lock on the folder, taken before the run or while the run is held between the
// setting aside of the earlier installation and its commit: the run installs whole as if it were
// not there; a quit while it is held ends the run within a second, the earlier installation back
// whole.
TEST_P(OtherUser, CannotHoldTheInstallationHostage) {
  const LockCase c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "playing another user needs root";
  // The other user passes through the sandbox to the folder.
  ::chmod(t.Path().c_str(), 0711);
  ::chmod(apps.c_str(), 0755);
  MakeInstallers({"A"});
  if (HasFatalFailure()) return;
  Reset();

  std::optional<OtherUsersLock> lock;
  const auto takeTheLock = [&] {
    lock.emplace(apps, 65534, 65534);
    return lock->Held();
  };
  if (c.locked == Locked::kBeforeTheRun) {
    ASSERT_TRUE(takeTheLock());
  }
  auto run = StartHeld("A");
  ASSERT_TRUE(run);
  const long pid = run->processId();
  ASSERT_TRUE(t.WaitForReport(pid, "hold: expansion", 60000)) << t.Log();
  EXPECT_FALSE(fs::exists(apps + "/MyApp")) << "the earlier installation is set aside while the run holds";
  if (c.locked == Locked::kWhileHeld) {
    ASSERT_TRUE(takeTheLock());
  }

  if (c.then == Then::kGoesOn) {
    TempFolder::WriteFile(release, "");
    EXPECT_EQ(InstallerSandbox::Finish(*run, 60000), 0) << t.Log() << t.StandardError();
    ExpectOneOf({"A"});
  } else {
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    EXPECT_TRUE(Deadline::WaitUntil([&] { return InstallerSandbox::Ended(pid); }, "the run to end after its quit",
                                    kPromptly));
    EXPECT_EQ(InstallerSandbox::Finish(*run, 60000), 143) << t.Log() << t.StandardError();
    ExpectOneOf({"earlier"});
  }
}

INSTANTIATE_TEST_SUITE_P(ConcurrentInstallProcess, OtherUser,
                         ::testing::Values(LockCase{"LockedBeforeTheRun", Locked::kBeforeTheRun, Then::kGoesOn},
                                           LockCase{"LockedWhileHeld", Locked::kWhileHeld, Then::kGoesOn},
                                           LockCase{"LockedBeforeTheRunQuitWhileHeld", Locked::kBeforeTheRun, Then::kQuit},
                                           LockCase{"LockedWhileHeldQuitWhileHeld", Locked::kWhileHeld, Then::kQuit}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
