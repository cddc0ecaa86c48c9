// The folder the installation goes into, and the progress text of the main window.
#include "GlobalsNyPaths.h"
#include "MsgBox.h"
#include "SelectFolderDialog.h"
#include "Text.h"
#include "TolvStubWindow.h"
#include "ViewConstPaths.h"

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace {

// STAND-IN until the captions routine lands: custom caption n when set, else the built-in text.
std::string CaptionOr(const std::vector<std::string>& labels, size_t n, const std::string& builtIn) {
  return n < labels.size() && labels[n] != "" ? labels[n] : builtIn;
}

}  // namespace

std::string TolvStubWindow::SelectTargetFolder(const std::string& defaultPath, bool emptyOnCancel) {
  SelectFolderDialog dlg;
  dlg.SetActionButtonCaption("Select");
  dlg.SetTitle(CaptionOr(fLabels, 14, dlg.Title()));
  dlg.SetActionButtonCaption(CaptionOr(fLabels, 15, dlg.ActionButtonCaption()));
  dlg.SetCancelButtonCaption(CaptionOr(fLabels, 3, dlg.CancelButtonCaption()));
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
  MsgBox(CaptionOr(fLabels, 0, "Cannot write to selected location."));
  return "";
}
