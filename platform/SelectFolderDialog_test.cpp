// The folder-choice dialog answered through the modal driver, and the platform's folder items for
// the default folder and temporary items.
#include "FolderDialogAnswers.h"
#include "ModalDriver.h"
#include "PlatformSettings.h"
#include "SelectFolderDialog.h"
#include "SpecialFolder.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(SelectFolderDialog, ShowsItsCaptionsAndGivesThePickedFolder) {
  TempFolder t;
  TempFolder::WriteFile(t / "apps/keep", "");
  SelectFolderDialog dlg;
  EXPECT_FALSE(dlg.Title().empty());  // the platform's own texts
  EXPECT_FALSE(dlg.CancelButtonCaption().empty());
  dlg.SetTitle("Install Where?");
  dlg.SetActionButtonCaption("Select");
  dlg.SetCancelButtonCaption("Stop");
  dlg.SetInitialDirectory(FolderItem(t.Path()));

  ModalDriver driver;
  driver.Expect("SelectFolderDialog")
      .Title("Install Where?")
      .Check([&](QWidget* w) {
        EXPECT_EQ(FolderDialogActionCaption(w), "Select");
        EXPECT_EQ(FolderDialogCancelCaption(w), "Stop");
        EXPECT_EQ(static_cast<SelectFolderDialog*>(w)->directory().absolutePath().toStdString(), t.Path());
      })
      .Do(PickFolder(t / "apps"));
  std::optional<FolderItem> chosen = dlg.ShowModal();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->NativePath(), t / "apps");
}

TEST(SelectFolderDialog, CancelGivesNoFolder) {
  SelectFolderDialog dlg;
  ModalDriver driver;
  driver.Expect("SelectFolderDialog").Do(CancelFolderDialog());
  EXPECT_FALSE(dlg.ShowModal());
}

TEST(SelectFolderDialog, InitialDirectoryMustBeAFolder) {
  TempFolder t;
  TempFolder::WriteFile(t / "file", "");
  SelectFolderDialog dlg;
  EXPECT_THROW(dlg.SetInitialDirectory(FolderItem(t / "file")), std::runtime_error);
  EXPECT_THROW(dlg.SetInitialDirectory(FolderItem(t / "missing")), std::runtime_error);
  dlg.SetInitialDirectory(std::nullopt);  // no folder: the platform chooses
  EXPECT_FALSE(dlg.InitialDirectory());
}

TEST(FolderItems, DefaultFolderAndUniqueTemporaryItems) {
  TempFolder t;
  PlatformSettings::SetRoot(t.Path());
  EXPECT_EQ(GetFolderItem("").NativePath(), SpecialFolder::UserHome().NativePath());
  EXPECT_EQ(GetFolderItem("/a/b").NativePath(), "/a/b");

  std::optional<FolderItem> a = GetTemporaryFolderItem();
  std::optional<FolderItem> b = GetTemporaryFolderItem();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->NativePath(), b->NativePath());
  EXPECT_FALSE(a->Exists());
  EXPECT_EQ(a->Parent()->NativePath(), SpecialFolder::Temporary()->NativePath());
  PlatformSettings::Reset();
}

}  // namespace
