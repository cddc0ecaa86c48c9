/*
 * Runs the installer as a child process in a temporary sandbox and reads back what it reported.
 * Environment layers the sandbox settings over the test's environment, Start launches the
 * executable with them, and Log, Reports, Report and WaitForReport parse the shared unattended log
 * by process id. Finish, Ended, Stopped and WaitFor watch the child end, with Ended and Stopped
 * reading /proc. InstallerProcess points this test process's own platform root at the sandbox for
 * each test.
 */
#include "InstallerProcess.h"

#include "PlatformSettings.h"

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

InstallerSandbox::InstallerSandbox() {
  fs::create_directories(fFolder / "Applications");
  fs::create_directories(fFolder / "home/Desktop");
}

QProcessEnvironment InstallerSandbox::Environment(const Env& extra) const {
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("NERETHIX_ROOT", Q(Path()));
  env.insert("NERETHIX_UNATTENDED", "1");
  env.insert("NERETHIX_UNATTENDED_LOG", Q(LogPath()));
  env.insert("NERETHIX_MACOS_VERSION", "14.0");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("HOME", Q(fFolder / "home"));
  env.insert("XDG_DESKTOP_DIR", Q(fFolder / "home/Desktop"));
  // extra is applied last, so it overrides the sandbox's own values; nullopt removes a variable
  // even when the system environment set it.
  for (const auto& [name, value] : extra) {
    if (value)
      env.insert(Q(name), Q(*value));
    else
      env.remove(Q(name));
  }
  return env;
}

bool InstallerSandbox::Start(QProcess& process, const std::string& executable, const Env& extra) const {
  process.setProcessEnvironment(Environment(extra));
  // Standard output is dropped and standard error is appended to one file, so a relaunched copy
  // adds to the same stderr.txt.
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(Q(fFolder / "stderr.txt"), QIODevice::Append);
  process.start(Q(executable), {});
  if (process.waitForStarted(10000)) return true;
  ADD_FAILURE() << executable << ": " << process.errorString().toStdString();
  return false;
}

std::string InstallerSandbox::Log() const { return TempFolder::ReadFile(LogPath()); }

std::map<long, std::vector<std::string>> InstallerSandbox::Reports() const {
  std::map<long, std::vector<std::string>> byProcess;
  std::istringstream in(Log());
  std::string line;
  // A report is written in one piece: a line that does not begin with a process id goes on the
  // report before it (a message of several lines).
  std::string* last = nullptr;
  // Continuation lines that come before any report line are dropped, because last is still null.
  while (std::getline(in, line)) {
    const size_t space = line.find(' ');
    // A report line is digits followed by a space: "4127 window: X" gives pid 4127 and the report
    // "window: X", while "foo bar" or " x" is a continuation.
    if (space != std::string::npos && space > 0 && line.find_first_not_of("0123456789") == space) {
      auto& reports = byProcess[std::stol(line.substr(0, space))];
      reports.push_back(line.substr(space + 1));
      last = &reports.back();
    } else if (last) {
      *last += "\n" + line;
    }
  }
  return byProcess;
}

std::vector<std::string> InstallerSandbox::Report(long pid) const {
  auto reports = Reports();
  auto it = reports.find(pid);
  return it == reports.end() ? std::vector<std::string>{} : it->second;
}

std::string InstallerSandbox::StandardError() const { return TempFolder::ReadFile(fFolder / "stderr.txt"); }

bool InstallerSandbox::WaitForReport(long pid, const std::string& prefix, int ms) const {
  return WaitFor(
      [&] {
        // rfind(prefix, 0) == 0 tests that the line starts with prefix; the whole log is reread
        // and reparsed on every poll.
        for (const auto& line : Report(pid))
          if (line.rfind(prefix, 0) == 0) return true;
        return false;
      },
      ms);
}

int InstallerSandbox::Finish(QProcess& process, int ms) {
  // A process not finished in time is killed and given 5 s to be reaped, and the result is -1
  // whatever it exits with.
  if (!process.waitForFinished(ms)) {
    process.kill();
    process.waitForFinished(5000);
    return -1;
  }
  // A crash or a killing signal gives CrashExit, reported as -1 just like a timeout.
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

namespace {

// The state letter of /proc/<pid>/stat; '\0' when the process is gone.
char State(long pid) {
  // A stat line reads "pid (comm) S ...", so the state letter follows the last ')' and a space: in
  // "42 (sh) S 1" the ')' is at index 6 and the state 'S' at index 8. A read too short to reach it
  // gives '\0'.
  const std::string stat = TempFolder::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '\0';
}

}  // namespace

bool InstallerSandbox::Ended(long pid) {
  const char state = State(pid);
  // A zombie ('Z') counts as ended, since it only waits to be reaped.
  return state == '\0' || state == 'Z';
}

bool InstallerSandbox::Stopped(long pid) { return State(pid) == 'T'; }

bool InstallerSandbox::WaitFor(const std::function<bool()>& done, int ms) {
  // Polls every 20 ms until the deadline, then calls done once more, so a condition met during the
  // last sleep still counts and ms of 0 still checks once.
  for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
       std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(20)))
    if (done()) return true;
  return done();
}

// Both the test's own platform calls and the installer then see the sandbox's folders; TearDown
// resets the root.
void InstallerProcess::SetUp() { PlatformSettings::SetRoot(t.Path()); }

void InstallerProcess::TearDown() { PlatformSettings::Reset(); }
