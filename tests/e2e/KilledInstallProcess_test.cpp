// kill -9 cannot be caught: a real installer process killed in the middle of replacing an earlier
// installation leaves its journal and hidden items, and the next run of an installer puts things
// right before it installs: the whole new installation, nothing left over.
#include "BundleBuilder.h"
#include "InstallerProcess.h"
#include "RandomBytes.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 4000;

std::string Content(int i) { return RandomBytes(6000, static_cast<unsigned>(i)); }

class KilledInstallProcess : public InstallerProcess {
protected:
  // Files written so far into the staging folder; -1 while there is none.
  int StagedFiles() {
    const std::string prefix = ".nxstage-";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(t / "Applications", ec)) {
      if (e.path().filename().string().rfind(prefix, 0) != 0) continue;
      int files = 0;
      for (const auto& f : fs::recursive_directory_iterator(e.path(), ec)) files += f.is_regular_file(ec);
      return files;
    }
    return -1;
  }
};

}  // namespace

TEST_F(KilledInstallProcess, NextRunPutsTheEarlierBackThenInstallsTheWholeNewOne) {
  const std::string app = t / "Applications/MyApp";
  TempFolder::WriteFile(app + "/Settings/user.cfg", "the user's own settings");
  TempFolder::WriteFile(app + "/readme.txt", "old readme");

  ZipEntries payload;
  for (int i = 0; i < kFiles; ++i) payload.push_back({"MyApp/f" + std::to_string(i), Content(i)});
  payload.push_back({"MyApp/readme.txt", "new readme"});
  BundleBuilder b(t / "Volumes/Disc");
  b.SetExecutable(BundleBuilder::Executable::Installer).SetTargetFolder("MyApp").SetApplicationFolder(true);
  b.SetPayload(payload);
  b.Write();

  QProcess first;
  // Killed once the expansion has written part of the new installation: it holds there.
  ASSERT_TRUE(t.Start(first, b.ExecutablePath(), {{"NERETHIX_HOLD_AFTER_ENTRIES", std::to_string(kFiles / 2)}}));
  ASSERT_TRUE(t.WaitForReport(first.processId(), "hold: expansion", 60000)) << t.Log();
  const int staged = StagedFiles();
  first.kill();
  first.waitForFinished(10000);
  EXPECT_TRUE(staged >= 20 && staged < kFiles) << staged << " files staged";
  EXPECT_FALSE(fs::exists(app)) << "no half installation under its name";

  QProcess second;
  ASSERT_TRUE(t.Start(second, b.ExecutablePath()));
  EXPECT_EQ(InstallerSandbox::Finish(second, 120000), 0) << t.Log();

  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(t / "Applications")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"MyApp"}) << "nothing left over beside the installation";
  EXPECT_EQ(TempFolder::ReadFile(app + "/readme.txt"), "new readme");
  EXPECT_FALSE(fs::exists(app + "/Settings")) << "the earlier installation was replaced, as agreed";
  int whole = 0;
  for (int i = 0; i < kFiles; ++i) whole += TempFolder::ReadFile(app + "/f" + std::to_string(i)) == Content(i);
  EXPECT_EQ(whole, kFiles);
}
