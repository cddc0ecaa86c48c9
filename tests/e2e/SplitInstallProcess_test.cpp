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
#include "TakenName.h"
#include "TempFolder.h"
#include "Unattended.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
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

namespace {

// What a split installer's run left: each process's reports in order, the first's exit code.
struct SplitRun {
  long firstPid = 0;
  int firstExit = -1;
  std::map<long, std::vector<std::string>> reports;
  std::string log;
  // The relaunched copy's reports; empty when there was none.
  std::vector<std::string> Copy() const {
    for (auto& [pid, lines] : reports)
      if (pid != firstPid) return lines;
    return {};
  }
};

// Runs the first installer of a bundle as a real process with env added to the test's own, then
// waits for the copy it may have relaunched (found in the log) to end. Fails the test when either
// process does not end in time, i.e. when a question is asked without end.
// copyWaitMs: how long a copy is given to show itself once the first has ended.
SplitRun RunSplitInstaller(const std::string& executable, const std::string& log,
                           const std::map<QString, std::optional<QString>>& env, int copyWaitMs = 10000) {
  SplitRun run;
  QProcess first;
  auto e = QProcessEnvironment::systemEnvironment();
  e.insert("NERETHIX_UNATTENDED", "1");
  e.insert("NERETHIX_UNATTENDED_LOG", QString::fromStdString(log));
  e.insert("NERETHIX_MACOS_VERSION", "14.0");
  e.insert("QT_QPA_PLATFORM", "offscreen");
  for (auto& [name, value] : env) {
    if (value)
      e.insert(name, *value);
    else
      e.remove(name);
  }
  first.setProcessEnvironment(e);
  first.setStandardOutputFile(QProcess::nullDevice());
  first.setStandardErrorFile(QProcess::nullDevice());
  first.start(QString::fromStdString(executable), {});
  if (!first.waitForStarted(10000)) {
    ADD_FAILURE() << first.errorString().toStdString();
    return run;
  }
  run.firstPid = first.processId();
  if (!first.waitForFinished(20000)) {
    first.kill();
    first.waitForFinished(5000);
    ADD_FAILURE() << "the first installer did not end:\n" << TempFolder::ReadFile(log);
  }
  run.firstExit = first.exitStatus() == QProcess::NormalExit ? first.exitCode() : -1;
  // A copy, when one was launched, reports its main window's start at once.
  long copyPid = 0;
  WaitFor([&] {
    for (auto& [pid, lines] : ReadLog(log))
      if (pid != run.firstPid) copyPid = pid;
    return copyPid != 0;
  }, copyWaitMs);
  if (copyPid != 0 && !WaitFor([&] { return Ended(copyPid); }, 30000)) {
    ::kill(static_cast<pid_t>(copyPid), SIGKILL);
    ADD_FAILURE() << "the copy did not end:\n" << TempFolder::ReadFile(log);
  }
  run.log = TempFolder::ReadFile(log);
  run.reports = ReadLog(log);
  return run;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// With the platform root at "/" an installer starts only where /Applications can be written (its
// administrator check). Made once for the run when missing, as a macOS machine always has it, and
// left in place: test processes running side by side may need it.
bool ApplicationsFolderAtTheRoot() {
  if (::mkdir("/Applications", 0755) != 0 && errno != EEXIST) return false;
  return ::access("/Applications", W_OK) == 0;
}

}  // namespace

// The private folders with the platform root at "/", as on a shared machine: the user's folders
// (HOME, XDG_CACHE_HOME) and the shared temporary folder (TMPDIR) lie in the sandbox. Another user
// has taken a name first. A name in the shared temporary folder no longer matters: the installer
// installs. A taken private folder ends the run with the failure message. Never silently, never an
// endless question, never anything written through what was taken.
TEST(SplitInstallAtTheRoot, NamesTakenFirstAreRefusedAndTheRunSaysSo) {
  if (!ApplicationsFolderAtTheRoot()) GTEST_SKIP() << "/Applications cannot be made writable here";
  const std::string uid = std::to_string(::getuid());
  struct Place {
    const char* name;
    std::string rel;      // below the sandbox
    bool installs;        // the run still installs
    bool xdgCacheHome;    // XDG_CACHE_HOME set (else the cache is HOME/.cache)
  };
  const std::vector<Place> places = {
      {"project folder in ~/.cache", "home/.cache/nerethix", false, false},
      {"temporary folder", "home/.cache/nerethix/tmp", false, false},
      {"pasteboard folder", "home/.cache/nerethix/pasteboard", false, false},
      {"temporary folder in XDG_CACHE_HOME", "xdg-cache/nerethix/tmp", false, true},
      {"old shared temporary name", "shared-tmp/nerethix-" + uid, true, false},
  };
  for (const auto& place : places) {
    for (const auto& taker : AllTakers()) {
      SCOPED_TRACE(std::string(place.name) + " / " + taker.name);
      TempFolder t;
      fs::create_directories(t / "home/Desktop");
      fs::create_directories(t / "shared-tmp");
      fs::create_directories(t / "target");
      const std::string cache = place.xdgCacheHome ? t / "xdg-cache" : t / "home/.cache";
      // The project folder is the user's own when one of its children is taken.
      if (place.rel.find("nerethix/") != std::string::npos) {
        fs::create_directories(cache + "/nerethix");
        ::chmod((cache + "/nerethix").c_str(), 0700);
      }
      if (!TakeName(t / place.rel, taker.taker, t / "sentinel")) continue;

      const std::string disc = t / "Volumes/Disc";
      BundleBuilder b(disc);
      b.SetExecutable(BundleBuilder::Executable::Installer)
          .SetWindowTitle("Split Setup")
          .SetTargetFolder("MyApp")
          .SetApplicationFolder(false)
          .SetSplitPayload({{"MyApp/readme.txt", "hello"}, {"MyApp/data.bin", RandomBytes(30000, 4)}}, {disc, disc});
      b.Write();

      std::map<QString, std::optional<QString>> env = {
          {"NERETHIX_ROOT", QString("/")},
          {"HOME", Q(t / "home")},
          {"XDG_DESKTOP_DIR", Q(t / "home/Desktop")},
          {"XDG_CACHE_HOME", place.xdgCacheHome ? std::optional<QString>(Q(cache)) : std::nullopt},
          {"XDG_RUNTIME_DIR", std::nullopt},
          {"TMPDIR", Q(t / "shared-tmp")},
          {"NERETHIX_UNATTENDED_FOLDER", Q(t / "target")},
      };
      const SplitRun run =
          RunSplitInstaller(b.ExecutablePath(), t / "unattended.log", env, place.installs ? 10000 : 1000);
      EXPECT_EQ(run.firstExit, 0) << run.log;
      const std::vector<std::string> first = run.reports.count(run.firstPid) ? run.reports.at(run.firstPid)
                                                                              : std::vector<std::string>{};
      EXPECT_TRUE(StillTaken(t / place.rel, taker.taker, t / "sentinel"));
      if (place.installs) {
        EXPECT_EQ(first, (std::vector<std::string>{"window: TolvStubWindow | Split Setup", "exit: 0"})) << run.log;
        const auto copy = run.Copy();
        ASSERT_FALSE(copy.empty()) << run.log;
        EXPECT_EQ(copy.back(), "exit: 0") << run.log;
        EXPECT_EQ(run.log.find("message:"), std::string::npos) << run.log;
        EXPECT_EQ(TempFolder::ReadFile(t / "target/MyApp/readme.txt"), "hello") << run.log;
        // The copy ran from the private temporary folder in the user's cache.
        bool copied = false;
        for (auto& entry : fs::directory_iterator(t / "home/.cache/nerethix/tmp"))
          copied = copied || fs::exists(entry.path() / "Setup.app/Contents/Resources/Data#1");
        EXPECT_TRUE(copied);
      } else {
        EXPECT_EQ(first, (std::vector<std::string>{"window: TolvStubWindow | Split Setup",
                                                   "message: Installation Failed", "exit: 0"}))
            << run.log;
        EXPECT_EQ(run.reports.size(), 1u) << "a copy was started:\n" << run.log;
        EXPECT_FALSE(fs::exists(t / "target/MyApp"));
      }
      EXPECT_FALSE(fs::exists(t / "target/MyApp.zip"));
    }
  }
}

// A relaunched copy whose question can never be answered (the last piece is on no disc): the
// unattended run answers Yes a hundred times, reports that once with its count and quits with a
// non-zero code, leaving no half archive.
TEST_F(SplitInstallProcess, AQuestionAskedWithoutEndEndsTheUnattendedRun) {
  const std::string disc = t / "Volumes/Disc";
  BundleBuilder b(disc);
  b.SetExecutable(BundleBuilder::Executable::Installer)
      .SetWindowTitle("Split Setup")
      .SetTargetFolder("MyApp")
      .SetApplicationFolder(true)
      .SetSplitPayload({{"MyApp/readme.txt", "hello"}, {"MyApp/data.bin", RandomBytes(30000, 5)}}, {disc, disc});
  b.Write();
  fs::remove(disc + "/Data#End");

  const SplitRun run = RunSplitInstaller(b.ExecutablePath(), t / "unattended.log",
                                         {{"NERETHIX_ROOT", Q(t.Path())},
                                          {"HOME", Q(t / "home")},
                                          {"XDG_DESKTOP_DIR", Q(t / "home/Desktop")}});
  EXPECT_EQ(run.firstExit, 0);
  const auto copy = run.Copy();
  ASSERT_GE(copy.size(), 3u) << run.log;
  const std::string question = copy[copy.size() - 3];
  EXPECT_EQ(question.rfind("window: ", 0), 0u) << run.log;
  EXPECT_EQ(copy[copy.size() - 2], "repeated: 100 times in a row: " + question);
  EXPECT_EQ(copy.back(), "exit: " + std::to_string(Unattended::kRepeatedQuestionExitCode));
  EXPECT_EQ(std::count(copy.begin(), copy.end(), question), 1);
  EXPECT_LT(run.log.size(), 2000u);
  EXPECT_FALSE(fs::exists(t / "Applications/MyApp.zip"));
  EXPECT_FALSE(fs::exists(t / "Applications/MyApp"));
}
