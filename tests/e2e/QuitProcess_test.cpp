// The installer executable as a real process, idling at its main window (unattended, answering
// nothing), ended by a signal from outside: it ends the way its Quit button ends it, with exit code
// 128 + the signal and the end reported, and a second signal while it quits does not cut it short.
#include "BundleBuilder.h"
#include "InstallerProcess.h"
#include "RandomBytes.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

namespace {

class QuitProcess : public InstallerProcess {};

TEST_F(QuitProcess, SignalToTheIdleMainWindowEndsTheRunWithItsCode) {
  struct Case {
    const char* name;
    int signal;
    int times;
    int exitCode;
  } cases[] = {
      {"SIGTERM", SIGTERM, 1, 143},
      {"SIGINT", SIGINT, 1, 130},
      {"SIGHUP twice, as from a terminal that closes", SIGHUP, 2, 129},
  };
  BundleBuilder b(t / "Volumes/Disc");
  b.SetExecutable(BundleBuilder::Executable::Installer)
      .SetTargetFolder("MyApp")
      .SetWindowTitle("Sample Setup")
      .SetPayload({{"MyApp/readme.txt", "hello"}});
  b.Write();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QProcess p;
    ASSERT_TRUE(t.Start(p, b.ExecutablePath(), {{"NERETHIX_UNATTENDED_ANSWER", "0"}}));
    const long pid = p.processId();
    ASSERT_TRUE(t.WaitForReport(pid, "window: TolvStubWindow", 20000)) << t.Log();
    EXPECT_EQ(t.Report(pid), std::vector<std::string>{"window: TolvStubWindow | Sample Setup"});
    // Nobody answers: the window waits.
    EXPECT_FALSE(p.waitForFinished(300)) << t.Log();

    for (int i = 0; i < c.times; ++i) ::kill(static_cast<pid_t>(pid), c.signal);
    EXPECT_EQ(InstallerSandbox::Finish(p, 10000), c.exitCode) << t.Log() << t.StandardError();
    EXPECT_EQ(t.Report(pid).back(), "exit: " + std::to_string(c.exitCode)) << t.Log();
    EXPECT_FALSE(std::filesystem::exists(t / "Volumes/Disc/MyApp"));
  }
}

}  // namespace

namespace {

// A payload whose expansion the run holds at its middle (the hold seam), so that the installation
// is provably under way whenever a signal comes, however fast the machine is.
ZipEntries HeldPayload() {
  ZipEntries payload;
  for (int i = 0; i < 400; ++i)
    payload.push_back({"MyApp/f" + std::to_string(i), RandomBytes(6000, static_cast<unsigned>(i))});
  return payload;
}
const char* const kHoldAt = "200";

struct Signal {
  const char* name;
  int number;
  int exitCode;
};
const Signal kSignals[] = {{"SIGTERM", SIGTERM, 143}, {"SIGINT", SIGINT, 130}, {"SIGHUP", SIGHUP, 129}};

// True once the process has a handler of its own for each of the three signals (its SigCgt mask).
bool CatchesTheSignals(long pid) {
  std::istringstream status(TempFolder::ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
    for (const Signal& s : kSignals)
      if (!(caught & (1ULL << (s.number - 1)))) return false;
    return true;
  }
  return false;
}

// Waits until the process stopped itself at its seam: its handlers in, no application object yet.
// Looks at it there, then lets it go on. False (with the failures) when it never stopped there.
bool LookedAtBeforeTheApplication(const InstallerSandbox& t, long pid) {
  if (!InstallerSandbox::WaitFor([pid] { return InstallerSandbox::Stopped(pid); }, 20000)) {
    ADD_FAILURE() << "the run never stopped at its seam " << t.StandardError();
    return false;
  }
  EXPECT_TRUE(CatchesTheSignals(pid)) << "the handlers are not in before the application object";
  const std::string maps = TempFolder::ReadFile("/proc/" + std::to_string(pid) + "/maps");
  EXPECT_EQ(maps.find("libqoffscreen"), std::string::npos) << "the application object came before the handlers";
  ::kill(static_cast<pid_t>(pid), SIGCONT);
  return true;
}

}  // namespace

// From the first instant of the program's own code on, through its start-up, its main window and
// the installation the unattended run starts at once, a signal ends the run the Quit road's way: its
// exit code, the end reported, and nothing of the installation anywhere. The instants count from
// the moment the handlers are in, which is before the program has even made its application object
// (the platform plugin not yet loaded): the run stops itself there to be looked at. Before that
// only the system's loader runs, and a signal there takes the system's default action (the process
// ends, the status a shell shows is the same). The expansion holds at its middle until the signal
// comes, so every instant falls within the run, on any machine.
TEST_F(QuitProcess, SignalAtAnyInstantFromTheStartEndsTheRunAndInstallsNothing) {
  BundleBuilder b(t / "Volumes/Disc");
  b.SetExecutable(BundleBuilder::Executable::Installer)
      .SetTargetFolder("MyApp")
      .SetApplicationFolder(true)
      .SetWindowTitle("Sample Setup")
      .SetPayload(HeldPayload());
  b.Write();

  constexpr int kAtMainWindow = -1, kInTheExpansion = -2;
  for (const Signal& s : kSignals) {
    for (int ms : {0, 10, 30, 60, 100, kAtMainWindow, kInTheExpansion}) {
      SCOPED_TRACE(std::string(s.name) + (ms == kAtMainWindow     ? " at the main window"
                                          : ms == kInTheExpansion ? " in the expansion"
                                                                  : " " + std::to_string(ms) + " ms after the start"));
      QProcess p;
      ASSERT_TRUE(t.Start(p, b.ExecutablePath(),
                          {{"NERETHIX_STOP_BEFORE_APPLICATION", "1"}, {"NERETHIX_HOLD_AFTER_ENTRIES", kHoldAt}}));
      const long pid = p.processId();
      ASSERT_TRUE(LookedAtBeforeTheApplication(t, pid));
      if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      // The main window is reported as the unattended run presses Install.
      if (ms == kAtMainWindow) {
        EXPECT_TRUE(t.WaitForReport(pid, "window: TolvStubWindow", 20000)) << t.Log();
      } else if (ms == kInTheExpansion) {
        EXPECT_TRUE(t.WaitForReport(pid, "hold: expansion", 20000)) << t.Log();
      }
      ::kill(static_cast<pid_t>(pid), s.number);
      const int code = InstallerSandbox::Finish(p, 20000);
      const std::vector<std::string> report = t.Report(pid);
      EXPECT_EQ(code, s.exitCode) << "exit status " << p.exitStatus() << ", " << t.Log() << t.StandardError();
      ASSERT_FALSE(report.empty()) << t.Log();
      EXPECT_EQ(report.back(), "exit: " + std::to_string(s.exitCode)) << t.Log();
      EXPECT_EQ(TempFolder::Names(t / "Applications"), std::vector<std::string>{}) << t.Log();
      EXPECT_FALSE(std::filesystem::exists(t / "Volumes/Disc/MyApp"));
      std::filesystem::remove_all(t / "Applications/MyApp");  // one failure does not make the next
    }
  }
}

// Started with the signal ignored (nohup, a background job of a shell without job control), the run
// keeps ignoring it, at start-up and in the middle of its installation, and installs to its end.
TEST_F(QuitProcess, SignalIgnoredAtTheStartStaysIgnoredAndTheRunInstalls) {
  const ZipEntries payload = HeldPayload();
  BundleBuilder b(t / "Volumes/Disc");
  b.SetExecutable(BundleBuilder::Executable::Installer)
      .SetTargetFolder("MyApp")
      .SetApplicationFolder(true)
      .SetWindowTitle("Sample Setup")
      .SetPayload(payload);
  b.Write();
  const std::string release = t / "release-the-hold";

  for (const Signal& s : {kSignals[1], kSignals[2]}) {
    SCOPED_TRACE(s.name);
    std::filesystem::remove_all(t / "Applications/MyApp");
    std::filesystem::remove(release);
    // The shell ignores the signal and hands that on to the installer it becomes.
    const std::string trap = std::string("trap '' ") + (s.number == SIGINT ? "INT" : "HUP") + "; exec \"$0\"";
    QProcess p;
    QProcessEnvironment env = t.Environment();
    env.insert("NERETHIX_STOP_BEFORE_APPLICATION", "1");
    env.insert("NERETHIX_HOLD_AFTER_ENTRIES", kHoldAt);
    env.insert("NERETHIX_HOLD_RELEASE", QString::fromStdString(release));
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QString::fromStdString(t / "stderr.txt"), QIODevice::Append);
    p.start("/bin/sh", {"-c", QString::fromStdString(trap), QString::fromStdString(b.ExecutablePath())});
    ASSERT_TRUE(p.waitForStarted(10000));
    const long pid = p.processId();
    // Signalled at start-up, the installer's handlers in place of the shell's...
    ASSERT_TRUE(InstallerSandbox::WaitFor([pid] { return InstallerSandbox::Stopped(pid); }, 20000)) << t.StandardError();
    ::kill(static_cast<pid_t>(pid), s.number);
    ::kill(static_cast<pid_t>(pid), SIGCONT);
    // ...and again while its installation is under way.
    ASSERT_TRUE(t.WaitForReport(pid, "hold: expansion", 20000)) << t.Log();
    ::kill(static_cast<pid_t>(pid), s.number);
    TempFolder::WriteFile(release, "");
    EXPECT_EQ(InstallerSandbox::Finish(p, 60000), 0) << t.Log() << t.StandardError();
    EXPECT_EQ(t.Report(pid).back(), "exit: 0") << t.Log();
    int whole = 0;
    for (const auto& entry : payload) whole += TempFolder::ReadFile(t / "Applications/" + entry.path) == entry.content;
    EXPECT_EQ(whole, static_cast<int>(payload.size()));
    EXPECT_EQ(TempFolder::Names(t / "Applications"), std::vector<std::string>{"MyApp"});
  }
}
