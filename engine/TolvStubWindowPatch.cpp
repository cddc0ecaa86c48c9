// Patch mode: the expanded patch folder is laid over the installed folder, then removed.
#include "TolvStubWindow.h"

#include "GlobalsNyPaths.h"
#include "MsgBox.h"
#include "Quit.h"
#include "Text.h"
#include "ViewConstFiles.h"
#include "ViewConstGlobals.h"
#include "ViewConstPaths.h"
#include "ViewConstText.h"
#include "YieldPoint.h"

namespace {

// A patch folder that resists deletion is tried this often, two seconds apart, then left behind.
constexpr int kPatchFolderRemovalAttempts = 5;

const std::string kDeleteMarker = "*Delete*";

// The item's name without the first marker; marked tells whether there was one.
std::string UnmarkedName(const std::string& name, bool& marked) {
  const int64_t at = ViewConst::Pos(kDeleteMarker, name);
  marked = at > 0;
  if (!marked) return name;
  return Text::Left(name, at - 1) + Text::Mid(name, at + Text::Len(kDeleteMarker));
}

// Hiding wrote the folder's name into its parent's hidden list; take it out again once it is gone.
void ForgetHiddenName(const std::string& path) {
  auto item = GlobalsNy::MyGetFolderItem(path);
  if (!item || item->Exists()) return;
  item->SetVisible(true);
  auto parent = item->Parent();
  if (!parent) return;
  FolderItem list = parent->Child(".hidden");
  if (list.Exists() && !list.Directory() && list.Length() == 0) list.Delete();
}

}  // namespace

void TolvStubWindow::ApplyInstallationPatch() {
  const std::string p = fTargetFolder;
  if (!ViewConst::DirectoryExists(p)) {
    MsgBox("Patch Not Found" + ViewConst::gLineBreak + ViewConst::gLineBreak +
           "Patch folder not created at specified location.");
    return;
  }
  ViewConst::SetInvisible(p);
  auto folder = GlobalsNy::MyGetFolderItem(p);
  if (!folder) return;
  const std::string root = Text::Left(p, Text::Len(p) - 5);
  ApplyPatchFolder(folder, "", root);

  for (int attempt = 0; attempt < kPatchFolderRemovalAttempts && ViewConst::DirectoryExists(p); ++attempt) {
    ViewConst::Sleep(2);
    // Our own folder: opened to its owner alone, never to others while it is being emptied.
    ViewConst::OwnerFullAccess(p);
    ViewConst::DeleteFolderOrApp(p);
    YieldPoint();
  }
  ForgetHiddenName(p);
}

void TolvStubWindow::ApplyPatchFolder(const std::optional<FolderItem>& folder, const std::string& relativePath,
                                      const std::string& root) {
  if (!folder) return;
  const std::string sourceFolder = ViewConst::MyAbsolutePath(folder);
  const int64_t count = folder->Count();
  for (int64_t i = 1; i <= count; ++i) {
    const auto item = folder->TrueItem(i);
    if (!item) continue;
    bool marked = false;
    const std::string name = UnmarkedName(item->Name(), marked);
    const std::string target = relativePath.empty() ? root + "/" + name : root + "/" + relativePath + "/" + name;
    // A link is laid over the installation as a link, never walked: one pointing back up the
    // patch folder would otherwise be walked without end.
    if (item->Directory() && !item->IsAlias()) {
      if (marked) {
        if (ViewConst::DirectoryExists(target)) ViewConst::DeleteFolderOrApp(target);
      } else {
        ApplyPatchFolder(item, relativePath.empty() ? item->Name() : relativePath + "/" + item->Name(), root);
      }
    } else if (Text::Left(name, 1) != "." && item->Visible()) {
      if (ViewConst::FileExists(target)) {
        ViewConst::DeleteFile(target);
      } else if (!marked) {
        const std::string parent = ViewConst::MyExtractFilePath(target);
        if (!ViewConst::DirectoryExists(parent)) ViewConst::ForceDirectories(parent, false);
      }
      if (!marked && !ViewConst::CopyFileB(sourceFolder + item->Name(), target)) {
        MsgBox("Patch Failed: " + target);
      }
    }
    YieldPoint();
  }
}
