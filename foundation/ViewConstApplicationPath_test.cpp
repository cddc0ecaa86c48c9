/*
 * These tests replace the executable path with a scoped override and check the folders derived
 * from it. Dialog tests script the translocation repair dialog before the call that opens it, run
 * that call inside QuitGuard, and read the quit code from QuitRecorder. RepairCommandTest places
 * an executable sudo script in the bundle's Helpers folder. The script records each argument and
 * its standard input, which shows exactly what the repair command was given.
 */
#include "Controls.h"
#include "ExecutableFile.h"
#include "ModalDriver.h"
#include "Quit.h"
#include "QuitRecorder.h"
#include "TGatekeeperTranslocationDlg.h"
#include "TempFolder.h"
#include "TextField.h"
#include "ViewConstApplicationPath.h"
#include "ViewConstGlobals.h"

#include <optional>
#include <QLineEdit>
#include <gtest/gtest.h>

namespace {

using ScopedExe = ExecutableFile::ScopedOverride;

// old is initialized before the constructor body sets the flag. The destructor restores it, so
// later tests see the earlier value.
struct IgnoreTranslocation {
  bool old = ViewConst::gIgnoreTranslocationError;
  explicit IgnoreTranslocation(bool on) { ViewConst::gIgnoreTranslocationError = on; }
  ~IgnoreTranslocation() { ViewConst::gIgnoreTranslocationError = old; }
};

}  // namespace

TEST(GetApplicationPath, CutsTheExecutablesPathAtItsLastContents) {
  IgnoreTranslocation flag(true);
  // With the flag on, even the translocated path is returned as a plain folder. "CONTENTS" in
  // capitals is still cut, so the search ignores case.
  const std::pair<const char*, const char*> cases[] = {
      {"/Applications/Tool.app/Contents/MacOS/Tool", "/Applications/"},
      {"/A.app/Contents/Resources/B.app/Contents/MacOS/B", "/A.app/Contents/Resources/"},
      {"/Volumes/Disc 1/Setup.app/CONTENTS/MacOS/Setup", "/Volumes/Disc 1/"},
      {"/opt/tool/bin/tool", "/opt/tool/bin/"},  // not inside a bundle: the executable's folder
      {"/private/var/folders/T/AppTranslocation/1A2B/d/Setup.app/Contents/MacOS/Setup",
       "/private/var/folders/T/AppTranslocation/1A2B/d/"},
  };
  for (const auto& [exe, folder] : cases) {
    ScopedExe e(exe);
    EXPECT_EQ(ViewConst::GetApplicationPath(), folder) << exe;
  }
}

TEST(ResourcesFolderOf, CutsTheExecutablesPathAfterItsFirstContents) {
  // For "/Volumes/ContentsDisc/Setup", "/Contents" matches the start of "ContentsDisc". The cut
  // gives "/Volumes/Contents", a folder that the original path does not name.
  const std::pair<const char*, const char*> cases[] = {
      {"/Applications/Tool.app/Contents/MacOS/Tool", "/Applications/Tool.app/Contents/Resources"},
      // A bundle inside another one's Contents: the outer bundle's Resources.
      {"/A.app/Contents/Resources/B.app/Contents/MacOS/B", "/A.app/Contents/Resources"},
      {"/Volumes/Disc 1/Setup.app/CONTENTS/MacOS/Setup", "/Volumes/Disc 1/Setup.app/CONTENTS/Resources"},
      // Anywhere, also as the start of a longer folder name.
      {"/Volumes/ContentsDisc/Setup", "/Volumes/Contents/Resources"},
      {"/Contents/MacOS/Tool", "/Contents/Resources"},
  };
  for (const auto& [exe, resources] : cases) {
    auto item = ViewConst::ResourcesFolderOf(exe);
    ASSERT_TRUE(item) << exe;
    EXPECT_EQ(item->NativePath(), resources) << exe;
  }
  // The relative path contains "/Contents" at 9, so it yields no item only because MyGetFolderItem
  // gives none for it.
  for (const char* exe : {"/opt/tool/bin/tool", "", "Tool.app/Contents/MacOS/Tool"})
    EXPECT_FALSE(ViewConst::ResourcesFolderOf(exe)) << exe;
}

TEST(BundleResourcesFolder, IsTheRunningExecutablesResourcesFolder) {
  ScopedExe e("/Volumes/Disc1/Setup.app/Contents/MacOS/Setup");
  auto item = ViewConst::BundleResourcesFolder();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->NativePath(), "/Volumes/Disc1/Setup.app/Contents/Resources");
}

TEST(GetApplicationPath, TranslocatedStartBringsUpTheRepairWhileTheFlagIsOff) {
  IgnoreTranslocation flag(false);
  // The folder is spelled in lower case here, yet the repair still opens, so the translocation
  // check ignores letter case.
  ScopedExe e("/var/T/apptranslocation/1A2B/d/Setup.app/Contents/MacOS/Setup");
  QuitRecorder quit;
  ModalDriver driver;
  driver.Expect("TGatekeeperTranslocationDlg")
      .Title("Gatekeeper Translocation Issue")
      .Text("Label2", "Application Path:")
      .Text("Label3", "Admin Password:")
      .Check([](QWidget* w) {
        auto* password = w->findChild<QLineEdit*>("AdminPasswordEdit");
        ASSERT_TRUE(password);
        EXPECT_EQ(password->echoMode(), QLineEdit::Password);
        EXPECT_EQ(w->findChild<QLineEdit*>("AppPathEdit")->placeholderText().toStdString(),
                  "/Applications/AppFolder/AppName.app");
      })
      .Press("CancelBtn");
  // If GetApplicationPath returned "", result would change. Keeping this text shows that the quit
  // unwound the call first.
  std::string result = "not returned";
  QuitGuard::Run([&] { result = ViewConst::GetApplicationPath(); });
  driver.Finish();
  EXPECT_EQ(quit.Code(), std::optional<int>(0));
  EXPECT_EQ(result, "not returned");  // the quit ends the caller at once
}

class RepairCommandTest : public ::testing::Test {
protected:
  TempFolder t;
  std::string helpers;
  void SetUp() override {
    // A stand-in sudo in the running bundle's helpers records what it was given.
    helpers = t / "T/AppTranslocation/9/d/Setup.app/Contents/Helpers";
    TempFolder::WriteFile(helpers + "/sudo",
                          "#!/bin/sh\n"
                          "d=$(dirname \"$0\")\n"
                          "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$d/args\"\n"
                          "cat > \"$d/stdin\"\n");
    ::chmod((helpers + "/sudo").c_str(), 0755);
    exe.emplace(t / "T/AppTranslocation/9/d/Setup.app/Contents/MacOS/Setup");
  }
  // exe is declared after t, so the override ends before t is destroyed.
  std::optional<ExecutableFile::ScopedOverride> exe;

  // Fills both fields and presses OK. Quit code 0 shows that the confirmed repair also quits.
  void Repair(const std::string& path, const std::string& password) {
    IgnoreTranslocation flag(false);
    QuitRecorder quit;
    ModalDriver driver;
    driver.Expect("TGatekeeperTranslocationDlg").Do([&](QWidget* w) {
      w->findChild<QLineEdit*>("AppPathEdit")->setText(QString::fromStdString(path));
      w->findChild<QLineEdit*>("AdminPasswordEdit")->setText(QString::fromStdString(password));
      ModalDriver::PressButton(w, "OKBtn");
    });
    QuitGuard::Run([] { ViewConst::GetApplicationPath(); });
    driver.Finish();
    EXPECT_EQ(quit.Code(), std::optional<int>(0));
  }
};

TEST_F(RepairCommandTest, TypedTextsReachSudoAsDataNeverAsCommandText) {
  // The path and password carry quotes, semicolons, $( ), backticks and pipes. The path must
  // arrive as one argument after "--", and the password only on stdin followed by a newline. The
  // absent pwned files show that no shell evaluated either text.
  const std::string path = "/Applications/My \"Tool\"; touch " + t.Path() + "/pwned $(id) `id`.app";
  const std::string password = "pa\"ss | rm -rf ~; $(touch " + t.Path() + "/pwned2)";
  Repair(path, password);
  EXPECT_EQ(TempFolder::ReadFile(helpers + "/args"),
            "[-S]\n[xattr]\n[-r]\n[-d]\n[com.apple.quarantine]\n[--]\n[" + path + "]\n");
  EXPECT_EQ(TempFolder::ReadFile(helpers + "/stdin"), password + "\n");
  EXPECT_FALSE(TempFolder::Exists(t / "pwned"));
  EXPECT_FALSE(TempFolder::Exists(t / "pwned2"));
}

TEST_F(RepairCommandTest, EmptyFieldsStillRunTheCommandAndCancelRunsNone) {
  // Empty fields still run the command: the path argument is empty and stdin holds a lone newline.
  Repair("", "");
  EXPECT_EQ(TempFolder::ReadFile(helpers + "/args"),
            "[-S]\n[xattr]\n[-r]\n[-d]\n[com.apple.quarantine]\n[--]\n[]\n");
  EXPECT_EQ(TempFolder::ReadFile(helpers + "/stdin"), "\n");

  // args is removed first, so its absence after Escape shows that cancelling ran nothing while
  // still quitting with code 0.
  std::remove((helpers + "/args").c_str());
  IgnoreTranslocation flag(false);
  QuitRecorder quit;
  ModalDriver driver;
  driver.Expect("TGatekeeperTranslocationDlg").Key(Qt::Key_Escape);
  QuitGuard::Run([] { ViewConst::GetApplicationPath(); });
  driver.Finish();
  EXPECT_EQ(quit.Code(), std::optional<int>(0));
  EXPECT_FALSE(TempFolder::Exists(helpers + "/args"));
}
