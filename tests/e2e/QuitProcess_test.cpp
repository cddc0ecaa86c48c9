// The installer executable as a real process, idling at its main window (unattended, answering
// nothing), ended by a signal from outside: it ends the way its Quit button ends it, with exit code
// 128 + the signal and the end reported, and a second signal while it quits does not cut it short.
#include "BundleBuilder.h"
#include "InstallerProcess.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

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
