// The folder the installation goes into, and the progress text of the main window.
#include "Captions.h"
#include "GlobalsNyPaths.h"
#include "MsgBox.h"
#include "SelectFolderDialog.h"
#include "Text.h"
#include "TolvStubWindow.h"
#include "ViewConstPaths.h"

#include <exception>
#include <optional>
#include <string>

std::string TolvStubWindow::SelectTargetFolder(const std::string& defaultPath, bool emptyOnCancel) {
  SelectFolderDialog dlg;
  dlg.SetActionButtonCaption("Select");
  dlg.SetTitle(Caption(Captions::kFolderDialogTitle, dlg.Title()));
  dlg.SetActionButtonCaption(Caption(Captions::kFolderDialogAction, dlg.ActionButtonCaption()));
  dlg.SetCancelButtonCaption(Caption(Captions::kCancel, dlg.CancelButtonCaption()));
  try {
    dlg.SetInitialDirectory(GlobalsNy::MyGetFolderItem(defaultPath));
  } catch (const std::exception&) {
    // A folder that is gone or is no folder: open where the platform opens by default.
    dlg.SetInitialDirectory(GetFolderItem(""));
  }

  const std::optional<FolderItem> chosen = dlg.ShowModal();
  if (!chosen) return emptyOnCancel ? "" : defaultPath;
  if (chosen->IsWriteable()) {
    std::string path = ViewConst::MyAbsolutePath(chosen);
    if (Text::Right(path, 1) == ViewConst::GetPathSeparator()) path = Text::Left(path, Text::Len(path) - 1);
    return path;
  }
  MsgBox(Caption(Captions::kUnwritableFolder));
  return "";
}

void TolvStubWindow::ShowInstallinProgress() {
  MessageLabel->SetText(Caption(Captions::kInstallInProgress));
  activateWindow();
  // The engine's next step runs long without the event loop: paint the text now.
  MessageLabel->repaint();
  Refresh();
}
