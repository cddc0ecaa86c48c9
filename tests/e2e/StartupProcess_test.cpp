// The installer executable started as a real process inside a test bundle, with the platform root
// in a sandbox folder. The platform's unattended mode reports the windows and answers each with its
// default, so the run goes to its end without a user.
#include "BundleBuilder.h"
#include "PlatformSettings.h"
#include "SpecialFolder.h"
#include "TempFolder.h"
#include "TestHttpServer.h"

#include <QProcess>
#include <algorithm>
#include <filesystem>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace {

struct Outcome {
  bool finished;
  int exitCode;
  std::string report;  // what the platform reported on standard error
};

// Starts the bundle's executable and waits up to waitMs for it to end; a process still running then
// is ended (the test decides whether that is right).
Outcome Start(const std::string& exe, const std::string& root, int waitMs,
              const std::vector<std::pair<QString, QString>>& settings = {}) {
  QProcess p;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("NERETHIX_ROOT", QString::fromStdString(root));
  env.insert("NERETHIX_UNATTENDED", "1");
  env.insert("NERETHIX_MACOS_VERSION", "14.0");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("HOME", QString::fromStdString(root + "/home"));
  env.insert("XDG_DESKTOP_DIR", QString::fromStdString(root + "/home/Desktop"));
  for (auto& [name, value] : settings) env.insert(name, value);
  p.setProcessEnvironment(env);
  p.start(QString::fromStdString(exe), {});
  EXPECT_TRUE(p.waitForStarted(10000)) << p.errorString().toStdString();
  Outcome o{};
  o.finished = p.waitForFinished(waitMs);
  if (!o.finished) {
    p.terminate();
    if (!p.waitForFinished(5000)) {
      p.kill();
      p.waitForFinished(5000);
    }
  }
  o.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  o.report = p.readAllStandardError().toStdString();
  return o;
}

BundleBuilder Sample(const std::string& folder) {
  BundleBuilder b(folder);
  b.SetExecutable(BundleBuilder::Executable::Installer)
      .SetTargetFolder("MyApp")
      .SetWindowTitle("Sample Setup")
      .SetMessage("Welcome to MyApp.")
      .SetPayload({{"MyApp/readme.txt", "hello"}});
  return b;
}

class StartupProcessTest : public ::testing::Test {
protected:
  TempFolder t;
  void SetUp() override {
    PlatformSettings::SetRoot(t.Path());
    TempFolder::WriteFile(t / "Applications/.keep", "");
  }
  void TearDown() override { PlatformSettings::Reset(); }
};

}  // namespace

TEST_F(StartupProcessTest, PassingStartUpShowsTheFilledWindowThenTheDefaultsInstall) {
  auto b = Sample(t / "Volumes/Disc");
  b.Write();
  Outcome o = Start(b.ExecutablePath(), t.Path(), 20000);
  ASSERT_TRUE(o.finished) << o.report;
  EXPECT_EQ(o.exitCode, 0);
  // The window comes first and filled; the unattended answer is its default button, Install, and
  // the folder dialog keeps the folder that holds the installer.
  const size_t main = o.report.find("window: TolvStubWindow | Sample Setup");
  EXPECT_NE(main, std::string::npos) << o.report;
  EXPECT_EQ(o.report.find("window: "), main) << o.report;
  EXPECT_NE(o.report.find("window: SelectFolderDialog"), std::string::npos) << o.report;
  EXPECT_EQ(o.report.find("message:"), std::string::npos) << o.report;
  EXPECT_EQ(TempFolder::ReadFile(t / "Volumes/Disc/MyApp/readme.txt"), "hello");
  EXPECT_NE(o.report.find("exit: 0"), std::string::npos) << o.report;
}

// The folder an unattended run is given is taken whatever its name holds: a name that Qt would read
// as a list of quoted names neither stops the run at a message nor leads to a folder beside it.
TEST_F(StartupProcessTest, UnattendedFolderIsTakenWhateverItsNameHolds) {
  std::filesystem::create_directories(t / "Users/other");
  for (const std::string name : {"a\"b$(x)\"c", "a\"other\"c", "new\nline \"$HOME\""}) {
    SCOPED_TRACE(name);
    const std::string chosen = t / ("Users/" + name);
    std::filesystem::create_directories(chosen);
    auto b = Sample(t / "Volumes/Disc");
    b.Write();
    Outcome o = Start(b.ExecutablePath(), t.Path(), 20000, {{"NERETHIX_UNATTENDED_FOLDER", QString::fromStdString(chosen)}});
    ASSERT_TRUE(o.finished) << o.report;
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(o.report.find("message:"), std::string::npos) << o.report;
    EXPECT_EQ(TempFolder::ReadFile(chosen + "/MyApp/readme.txt"), "hello") << o.report;
    EXPECT_FALSE(std::filesystem::exists(t / "Users/other/MyApp"));
    EXPECT_FALSE(std::filesystem::exists(t / "Volumes/Disc/MyApp"));
  }
}

TEST_F(StartupProcessTest, FailingStartUpsEndWithTheirMessageAndExitCodeZero) {
  {
    SCOPED_TRACE("no Data");
    auto b = Sample(t / "Volumes/Disc");
    b.SetRawData(std::nullopt);
    b.Write();
    Outcome o = Start(b.ExecutablePath(), t.Path(), 20000);
    EXPECT_TRUE(o.finished);
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_NE(o.report.find("message: Installation Failed"), std::string::npos) << o.report;
    EXPECT_EQ(o.report.find("window: TolvStubWindow"), std::string::npos) << o.report;
  }
  {
    SCOPED_TRACE("inside the temporary folder");
    auto b = Sample(SpecialFolder::Temporary()->NativePath() + "/AppTranslocation/5F3E/d");
    b.Write();
    Outcome o = Start(b.ExecutablePath(), t.Path(), 20000);
    EXPECT_TRUE(o.finished);
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_NE(o.report.find("message: Drag the installer out of the Downloads folder before running it."),
              std::string::npos)
        << o.report;
  }
}

// The whole road with an option downloaded from a server that announces no length, its archive
// far past the cap on answers held in memory: the installed option is whole and nothing of the
// download stays beside it.
TEST_F(StartupProcessTest, OptionDownloadedPastTheMemoryCapInstallsFromTheRunningInstaller) {
  std::string noise(200000, '\0');
  uint32_t x = 99;
  for (auto& c : noise) c = char((x = x * 1103515245u + 12345u) >> 24);
  TestHttpServer server;
  TestHttpServer::Answer a;
  a.body = MakeZip({{"extra.bin", noise}});
  a.announceLength = false;
  server.SetAnswer("/Extras.zip", a);
  auto b = Sample(t / "Volumes/Disc");
  b.SetInstallOptions("Extras," + server.Url("/Extras.zip") + ",Extras");
  b.Write();
  Outcome o = Start(b.ExecutablePath(), t.Path(), 30000,
                    {{"NERETHIX_UNATTENDED_TICK", "1"}, {"NERETHIX_HTTP_MAX_ANSWER_BYTES", "100000"}});
  ASSERT_TRUE(o.finished) << o.report;
  EXPECT_EQ(o.report.find("message:"), std::string::npos) << o.report;
  EXPECT_TRUE(TempFolder::ReadFile(t / "Volumes/Disc/MyApp/Extras/extra.bin") == noise) << o.report;
  std::vector<std::string> beside;
  for (auto& e : std::filesystem::directory_iterator(t / "Volumes/Disc/MyApp")) beside.push_back(e.path().filename());
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{"Extras", "readme.txt"}));
}
