#pragma once
// The installer executable started as a real process in a sandbox, for the process tests.
//
// The sandbox is a temporary folder that stands for the machine: the platform root (its
// Applications and Volumes folders), the user's home with a desktop folder, and one unattended log
// into which every installer process of the test (the first and any copy it relaunches) reports
// its windows, messages and exit, each line under its process id. Standard error of the started
// processes goes to a file in the sandbox, never to a pipe nobody reads.

#include "TempFolder.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class InstallerSandbox {
public:
  // Settings of a run beside the sandbox's own; nullopt removes a variable.
  using Env = std::map<std::string, std::optional<std::string>>;

  // Makes the sandbox's Applications folder and home/Desktop.
  InstallerSandbox();

  const std::string& Path() const { return fFolder.Path(); }
  std::string operator/(const std::string& rel) const { return fFolder / rel; }
  std::string LogPath() const { return fFolder / "unattended.log"; }

  // The test process's environment with the sandbox's: NERETHIX_ROOT, HOME, XDG_DESKTOP_DIR,
  // NERETHIX_UNATTENDED=1 with its log, NERETHIX_MACOS_VERSION 14.0 and the offscreen platform;
  // then extra, which may replace or remove any of them.
  QProcessEnvironment Environment(const Env& extra = {}) const;

  // Starts the executable with that environment and no arguments; false (with a test failure)
  // when it could not start.
  bool Start(QProcess& process, const std::string& executable, const Env& extra = {}) const;

  // The unattended log: the whole text, and its reports by process id in the order written (a
  // message of several lines is one report).
  std::string Log() const;
  std::map<long, std::vector<std::string>> Reports() const;
  std::vector<std::string> Report(long pid) const;
  // What the started processes wrote on standard error (Qt's warnings, a crash's last words).
  std::string StandardError() const;

  // Waits up to ms for the process to report a line that starts with prefix ("window:
  // TolvStubWindow"); false when it did not.
  bool WaitForReport(long pid, const std::string& prefix, int ms) const;

  // Waits up to ms for the process to end; a process still running then is killed. Its exit code,
  // or -1 when it did not end by itself with an exit (killed, ended by a signal, not in time).
  static int Finish(QProcess& process, int ms);

  // A process that is gone or only waits to be reaped (a zombie).
  static bool Ended(long pid);
  // A process stopped by a signal (NERETHIX_STOP_BEFORE_APPLICATION stops it at its seam).
  static bool Stopped(long pid);
  // Polls done every 20 ms for up to ms; its last answer.
  static bool WaitFor(const std::function<bool()>& done, int ms);

private:
  TempFolder fFolder;
};

// A test with one sandbox whose root is also this test process's platform root, so that the
// platform routines the test itself calls see the same folders as the installer.
class InstallerProcess : public ::testing::Test {
protected:
  InstallerSandbox t;
  void SetUp() override;
  void TearDown() override;
};
