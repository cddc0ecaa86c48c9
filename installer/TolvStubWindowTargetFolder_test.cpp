// The target-folder dialog answered through the modal driver: captions, the initial folder, the
// path handed back, cancel, and a folder that cannot be written to.
#include "FolderDialogAnswers.h"
#include "FolderItem.h"
#include "ModalDriver.h"
#include "SelectFolderDialog.h"
#include "TempFolder.h"
#include "TolvStubWindow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// HOME inside a temporary folder: the dialog's fallback folder is the user's home.
class TargetFolder : public ::testing::Test {
protected:
  void SetUp() override {
    if (const char* home = std::getenv("HOME")) fOldHome = home;
    TempFolder::WriteFile(fTmp / "home/.keep", "");
    TempFolder::WriteFile(fTmp / "Install Here/.keep", "");
    ::setenv("HOME", (fTmp / "home").c_str(), 1);
  }
  void TearDown() override { ::setenv("HOME", fOldHome.c_str(), 1); }

  static std::string DirectoryOf(QWidget* w) {
    return static_cast<SelectFolderDialog*>(w)->directory().absolutePath().toStdString();
  }

  TempFolder fTmp;
  std::string fOldHome;
  TolvStubWindow fWindow;
};

TEST_F(TargetFolder, PickedFolderComesBackWithoutItsTrailingSlash) {
  ModalDriver driver;
  driver.Expect("SelectFolderDialog")
      .Check([&](QWidget* w) {
        EXPECT_EQ(w->windowTitle().toStdString(), SelectFolderDialog().Title());  // the platform's title
        EXPECT_EQ(FolderDialogActionCaption(w), "Select");
        EXPECT_EQ(FolderDialogCancelCaption(w), SelectFolderDialog().CancelButtonCaption());
        EXPECT_EQ(DirectoryOf(w), fTmp.Path());
      })
      .Do(PickFolder(fTmp / "Install Here"));
  EXPECT_EQ(fWindow.SelectTargetFolder(fTmp.Path() + "/", true), fTmp / "Install Here");
}

TEST_F(TargetFolder, PublisherCaptions14And15And3) {
  fWindow.fLabels.assign(27, "");
  fWindow.fLabels[14] = "Where to install?";
  fWindow.fLabels[15] = "Install Here";
  fWindow.fLabels[3] = "Not Now";
  ModalDriver driver;
  driver.Expect("SelectFolderDialog")
      .Title("Where to install?")
      .Check([](QWidget* w) {
        EXPECT_EQ(FolderDialogActionCaption(w), "Install Here");
        EXPECT_EQ(FolderDialogCancelCaption(w), "Not Now");
      })
      .Do(CancelFolderDialog());
  EXPECT_EQ(fWindow.SelectTargetFolder(fTmp.Path() + "/", true), "");
}

TEST_F(TargetFolder, CancelGivesEmptyOrTheDefaultPathAsPassed) {
  for (bool emptyOnCancel : {true, false}) {
    SCOPED_TRACE(emptyOnCancel);
    ModalDriver driver;
    driver.Expect("SelectFolderDialog").Do(CancelFolderDialog());
    EXPECT_EQ(fWindow.SelectTargetFolder(fTmp.Path() + "/", emptyOnCancel),
              emptyOnCancel ? "" : fTmp.Path() + "/");
  }
}

// A default folder that is gone or is a file: the dialog opens in the platform's default folder.
TEST_F(TargetFolder, MissingDefaultFolderOpensTheDialogInTheDefaultFolder) {
  TempFolder::WriteFile(fTmp / "file", "");
  for (const std::string& defaultPath : {fTmp / "gone/", fTmp / "file"}) {
    SCOPED_TRACE(defaultPath);
    ModalDriver driver;
    driver.Expect("SelectFolderDialog")
        .Check([&](QWidget* w) { EXPECT_EQ(DirectoryOf(w), fTmp / "home"); })
        .Do(PickFolder(fTmp / "Install Here"));
    EXPECT_EQ(fWindow.SelectTargetFolder(defaultPath, true), fTmp / "Install Here");
  }
}

// The user is told once and not asked again; the caller sees "" as for a cancel. /proc/1 is a
// folder no user may create items in, root included.
TEST_F(TargetFolder, UnwritableFolderShowsCaption0AndGivesEmpty) {
  ASSERT_FALSE(FolderItem("/proc/1").IsWriteable());
  for (const std::string& custom : {std::string(""), std::string("Choose another folder.")}) {
    SCOPED_TRACE(custom);
    fWindow.fLabels = {custom};
    ModalDriver driver;
    driver.Expect("SelectFolderDialog").Do(PickFolder("/proc/1"));
    driver.Expect("MsgBox")
        .Text("", custom.empty() ? "Cannot write to selected location." : custom)
        .Press("OK");
    EXPECT_EQ(fWindow.SelectTargetFolder(fTmp.Path() + "/", false), "");
  }
}

// "/" loses its one slash and comes back as "", which the caller takes as a cancel.
TEST_F(TargetFolder, RootFolderGivesEmpty) {
  if (!FolderItem("/").IsWriteable()) GTEST_SKIP() << "the root folder is not writable here";
  ModalDriver driver;
  driver.Expect("SelectFolderDialog").Do(PickFolder("/"));
  EXPECT_EQ(fWindow.SelectTargetFolder(fTmp.Path() + "/", false), "");
}

}  // namespace

namespace {

TEST(InstallInProgress, ShowsCaption19InTheMessageLabel) {
  for (const std::string& custom : {std::string(""), std::string("Installation läuft...")}) {
    SCOPED_TRACE(custom);
    TolvStubWindow w;
    w.fLabels.assign(27, "");
    w.fLabels[19] = custom;
    w.MessageLabel->SetText("Welcome");
    w.ShowInstallinProgress();
    EXPECT_EQ(w.MessageLabel->Text(), custom.empty() ? "Install in Progress..." : custom);
  }
}

}  // namespace
