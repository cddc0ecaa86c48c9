// The whole road of a split installer as real processes of the built executable: the installer
// started from a medium shows its notes, licence, choice and options, relaunches a copy of itself
// from a numbered folder of the private temporary folder and ends; the copy, a second process, joins
// the four pieces from the first installer's folder and installs into the sandbox's Applications
// folder. The platform's unattended mode answers every window with its default and reports the
// windows of both processes, each line under its process id, into one log file.
#include "BundleBuilder.h"
#include "InstallerProcess.h"
#include "RandomBytes.h"
#include "SpecialFolder.h"
#include "TakenName.h"
#include "TempFolder.h"
#include "Unattended.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <vector>

namespace fs = std::filesystem;

namespace {

class SplitInstallProcess : public InstallerProcess {};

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

  QProcess first;
  ASSERT_TRUE(t.Start(first, b.ExecutablePath()));
  const long firstPid = first.processId();
  const int firstExit = InstallerSandbox::Finish(first, 20000);
  EXPECT_EQ(firstExit, 0) << t.Log();

  // The copy is the other process in the log; it ends on its own within the time given.
  long copyPid = 0;
  InstallerSandbox::WaitFor([&] {
    for (auto& [pid, lines] : t.Reports())
      if (pid != firstPid) copyPid = pid;
    return copyPid != 0;
  }, 10000);
  ASSERT_NE(copyPid, 0) << "no relaunched copy reported:\n" << t.Log();
  if (!InstallerSandbox::WaitFor([&] { return InstallerSandbox::Ended(copyPid); }, 30000)) {
    ::kill(static_cast<pid_t>(copyPid), SIGKILL);
    FAIL() << "the copy did not end:\n" << t.Log();
  }

  auto reports = t.Reports();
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

// Runs the first installer of a bundle as a real process with env added to the sandbox's, then
// waits for the copy it may have relaunched (found in the log) to end. Fails the test when either
// process does not end in time, i.e. when a question is asked without end.
// copyWaitMs: how long a copy is given to show itself once the first has ended.
SplitRun RunSplitInstaller(const InstallerSandbox& t, const std::string& executable,
                           const InstallerSandbox::Env& env, int copyWaitMs = 10000) {
  SplitRun run;
  QProcess first;
  if (!t.Start(first, executable, env)) return run;
  run.firstPid = first.processId();
  run.firstExit = InstallerSandbox::Finish(first, 20000);
  // A copy, when one was launched, reports its main window's start at once.
  long copyPid = 0;
  InstallerSandbox::WaitFor([&] {
    for (auto& [pid, lines] : t.Reports())
      if (pid != run.firstPid) copyPid = pid;
    return copyPid != 0;
  }, copyWaitMs);
  if (copyPid != 0 && !InstallerSandbox::WaitFor([&] { return InstallerSandbox::Ended(copyPid); }, 30000)) {
    ::kill(static_cast<pid_t>(copyPid), SIGKILL);
    ADD_FAILURE() << "the copy did not end:\n" << t.Log();
  }
  run.log = t.Log();
  run.reports = t.Reports();
  return run;
}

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
      InstallerSandbox t;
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

      const InstallerSandbox::Env env = {
          {"NERETHIX_ROOT", "/"},
          {"XDG_CACHE_HOME", place.xdgCacheHome ? std::optional<std::string>(cache) : std::nullopt},
          {"XDG_RUNTIME_DIR", std::nullopt},
          {"TMPDIR", t / "shared-tmp"},
          {"NERETHIX_UNATTENDED_FOLDER", t / "target"},
      };
      const SplitRun run = RunSplitInstaller(t, b.ExecutablePath(), env, place.installs ? 10000 : 1000);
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

  const SplitRun run = RunSplitInstaller(t, b.ExecutablePath(), {});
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
