// The whole road of a split installer as real processes of the built executable: the installer
// started from a medium shows its notes, licence, choice and options, relaunches a copy of itself
// from a numbered folder of the private temporary folder and ends; the copy, a second process, joins
// the four pieces from the first installer's folder and installs into the sandbox's Applications
// folder. The platform's unattended mode answers every window with its default and reports the
// windows of both processes, each line under its process id, into one log file.
#include "BundleBuilder.h"
#include "PlatformSettings.h"
#include "RandomBytes.h"
#include "SpecialFolder.h"
#include "TempFolder.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The log's report lines by process id, in the order each process wrote them.
std::map<long, std::vector<std::string>> ReadLog(const std::string& path) {
  std::map<long, std::vector<std::string>> byProcess;
  std::istringstream in(TempFolder::ReadFile(path));
  std::string line;
  while (std::getline(in, line)) {
    size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    byProcess[std::stol(line.substr(0, space))].push_back(line.substr(space + 1));
  }
  return byProcess;
}

// A process that is gone or only waits to be reaped.
bool Ended(long pid) {
  std::string stat = TempFolder::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return stat.empty() || close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0;
}

bool WaitFor(const std::function<bool()>& done, int ms) {
  for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
       std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(50)))
    if (done()) return true;
  return done();
}

class SplitInstallProcess : public ::testing::Test {
protected:
  TempFolder t;
  void SetUp() override {
    PlatformSettings::SetRoot(t.Path());
    fs::create_directories(t / "Applications");
    fs::create_directories(t / "home/Desktop");
  }
  void TearDown() override { PlatformSettings::Reset(); }
};

}  // namespace

TEST_F(SplitInstallProcess, FirstInstallerHandsOverAndTheCopyInstallsFromTheJoinedPieces) {
  const std::string disc = t / "Volumes/Disc";
  const std::string big = RandomBytes(200000, 9);  // enough for four pieces of some size
  BundleBuilder b(disc);
  b.SetExecutable(BundleBuilder::Executable::Installer)
      .SetWindowTitle("Split Setup")
      .SetTargetFolder("MyApp")
      .SetApplicationFolder(true)
      .SetPreInstallNotes("<HTML><body>Read me first</body></HTML>", BundleBuilder::TextForm::Html)
      .SetAgreement("You agree.")
      .SetInstallChoices("Basic,Basic.zip,MyApp,|Pro,Pro.zip,MyApp,")
      .SetInstallOptions("Docs,Docs.zip,Docs,")
      .AddArchive("Basic.zip", {{"edition.txt", "basic"}})
      .AddArchive("Pro.zip", {{"edition.txt", "pro"}})
      .AddArchive("Docs.zip", {{"manual.txt", "manual"}})
      .SetPostInstallNotes("Installed.")
      .SetCompletionURL("https://www.example.invalid/thanks")
      .SetSplitPayload({{"MyApp/readme.txt", "hello"}, {"MyApp/bin/tool", "#!/bin/sh\n", false, 0755},
                        {"MyApp/data.bin", big}},
                       {disc, disc, disc});
  b.Write();
  ASSERT_TRUE(fs::exists(disc + "/Data#2") && fs::exists(disc + "/Data#3") && fs::exists(disc + "/Data#End"));

  const std::string log = t / "unattended.log";
  QProcess first;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("NERETHIX_ROOT", QString::fromStdString(t.Path()));
  env.insert("NERETHIX_UNATTENDED", "1");
  env.insert("NERETHIX_UNATTENDED_LOG", QString::fromStdString(log));
  env.insert("NERETHIX_MACOS_VERSION", "14.0");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("HOME", QString::fromStdString(t / "home"));
  env.insert("XDG_DESKTOP_DIR", QString::fromStdString(t / "home/Desktop"));
  first.setProcessEnvironment(env);
  first.setStandardOutputFile(QProcess::nullDevice());
  first.setStandardErrorFile(QProcess::nullDevice());
  first.start(QString::fromStdString(b.ExecutablePath()), {});
  ASSERT_TRUE(first.waitForStarted(10000)) << first.errorString().toStdString();
  const long firstPid = first.processId();
  const bool firstEnded = first.waitForFinished(20000);
  if (!firstEnded) {
    first.kill();
    first.waitForFinished(5000);
  }
  ASSERT_TRUE(firstEnded) << TempFolder::ReadFile(log);
  EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(first.exitCode(), 0);

  // The copy is the other process in the log; it ends on its own within the time given.
  long copyPid = 0;
  WaitFor([&] {
    for (auto& [pid, lines] : ReadLog(log))
      if (pid != firstPid) copyPid = pid;
    return copyPid != 0;
  }, 10000);
  ASSERT_NE(copyPid, 0) << "no relaunched copy reported:\n" << TempFolder::ReadFile(log);
  if (!WaitFor([&] { return Ended(copyPid); }, 30000)) {
    ::kill(static_cast<pid_t>(copyPid), SIGKILL);
    FAIL() << "the copy did not end:\n" << TempFolder::ReadFile(log);
  }

  auto reports = ReadLog(log);
  EXPECT_EQ(reports[firstPid], (std::vector<std::string>{
                                   "window: TolvStubWindow | Split Setup",
                                   "window: TPreActivationMessageHTMLDlg | Pre-Installation Notes",
                                   "window: LicenseAgreementWindow | License Agreement",
                                   "window: TChoiceDlg | Pick One Choice",
                                   "window: TOptionsDlg | Select Options",
                                   "exit: 0",
                               }));
  // The copy keeps its main window hidden and asks only for the choice and options again.
  EXPECT_EQ(reports[copyPid], (std::vector<std::string>{
                                  "window: TChoiceDlg | Pick One Choice",
                                  "window: TOptionsDlg | Select Options",
                                  "window: LicenseAgreementWindow | Release Notes",
                                  "open: https://www.example.invalid/thanks",
                                  "exit: 0",
                              }));

  const std::string app = t / "Applications/MyApp";
  EXPECT_EQ(TempFolder::ReadFile(app + "/readme.txt"), "hello");
  EXPECT_TRUE(TempFolder::ReadFile(app + "/data.bin") == big);
  EXPECT_EQ(fs::status(app + "/bin/tool").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(TempFolder::ReadFile(app + "/edition.txt"), "basic");  // the default choice: the first
  EXPECT_FALSE(fs::exists(app + "/Docs"));                         // no option is ticked by default
  EXPECT_FALSE(fs::exists(t / "Applications/MyApp.zip"));
  EXPECT_FALSE(fs::exists(disc + "/MyApp"));

  // The copy ran from a numbered folder of the private temporary folder.
  const std::string temporary = SpecialFolder::Temporary()->NativePath();
  std::vector<std::string> copies;
  for (auto& entry : fs::directory_iterator(temporary))
    if (fs::exists(entry.path() / "Setup.app/Contents/Resources/Data#1")) copies.push_back(entry.path().filename());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_GE(std::stoi(copies[0]), 1000);
  EXPECT_LE(std::stoi(copies[0]), 9999);
}
