// The folder-choice dialog answered through the modal driver, and the platform's folder items for
// the default folder and temporary items.
#include "FolderDialogAnswers.h"
#include "ModalDriver.h"
#include "PlatformSettings.h"
#include "SelectFolderDialog.h"
#include "SpecialFolder.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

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

// Qt reads a name field holding a double quote as a list of quoted names. A folder is taken as it
// is, whatever its name holds, whether the user clicks it in the list, types its name or it is
// selected by path; a folder named like a quoted part of that name is never taken instead.
TEST(SelectFolderDialog, GivesTheFolderWhateverCharactersItsNameHolds) {
  const std::vector<std::pair<std::string, std::function<std::function<void(QWidget*)>(const std::string&)>>> ways = {
      {"click", ClickFolder}, {"type", TypeFolder}, {"select by path", PickFolder}};
  const std::string names[] = {"a\"b$(x)\"c", "a\"other\"c", "\"other\"", "\"other\" \"more\"", "quote\"",
                               "line\nbreak",  "-rf",          "$HOME",     "~"};
  for (const std::string& name : names) {
    for (const auto& [way, answer] : ways) {
      if (way == "type" && name.find('\n') != std::string::npos) continue;  // Return ends the typing
      SCOPED_TRACE(way + " '" + name + "'");
      TempFolder t;
      for (const std::string& folder : {name, std::string("other"), std::string("more")})
        TempFolder::WriteFile(t / (folder + "/keep"), "");
      SelectFolderDialog dlg;
      dlg.SetInitialDirectory(FolderItem(t.Path()));
      ModalDriver driver;
      driver.Expect("SelectFolderDialog").Do(answer(t / name));
      std::optional<FolderItem> chosen = dlg.ShowModal();
      EXPECT_EQ(chosen ? chosen->NativePath() : "no folder", t / name);
    }
  }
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
