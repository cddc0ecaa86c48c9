// The installer executable as a real process, idling at its main window (unattended, answering
// nothing), ended by a signal from outside: it ends the way its Quit button ends it, with exit code
// 128 + the signal and the end reported, and a second signal while it quits does not cut it short.
#include "BundleBuilder.h"
#include "TempFolder.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

namespace {

TEST(QuitProcess, SignalToTheIdleMainWindowEndsTheRunWithItsCode) {
  TempFolder t;
  TempFolder::WriteFile(t / "Applications/.keep", "");  // the sandbox root's Applications folder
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
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("NERETHIX_ROOT", QString::fromStdString(t.Path()));
    env.insert("NERETHIX_UNATTENDED", "1");
    env.insert("NERETHIX_UNATTENDED_ANSWER", "0");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", QString::fromStdString(t / "home"));
    p.setProcessEnvironment(env);
    p.start(QString::fromStdString(b.ExecutablePath()), {});
    ASSERT_TRUE(p.waitForStarted(10000)) << p.errorString().toStdString();

    std::string report;
    for (int i = 0; i < 200 && report.find("window: TolvStubWindow") == std::string::npos; ++i) {
      p.waitForReadyRead(100);
      report += p.readAllStandardError().toStdString();
    }
    ASSERT_NE(report.find("window: TolvStubWindow | Sample Setup"), std::string::npos) << report;
    // Nobody answers: the window waits.
    EXPECT_FALSE(p.waitForFinished(300)) << report;

    for (int i = 0; i < c.times; ++i) ::kill(static_cast<pid_t>(p.processId()), c.signal);
    const bool finished = p.waitForFinished(10000);
    if (!finished) {
      p.kill();
      p.waitForFinished(5000);
    }
    report += p.readAllStandardError().toStdString();
    ASSERT_TRUE(finished) << report;
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << "ended by the signal itself: " << report;
    EXPECT_EQ(p.exitCode(), c.exitCode) << report;
    EXPECT_NE(report.find("exit: " + std::to_string(c.exitCode)), std::string::npos) << report;
    EXPECT_FALSE(std::filesystem::exists(t / "Volumes/Disc/MyApp"));
  }
}

}  // namespace
