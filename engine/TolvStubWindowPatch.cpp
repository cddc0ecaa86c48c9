// Patch mode: the expanded patch folder is laid over the installed folder, then removed.
#include "TolvStubWindow.h"

#include "FileTree.h"
#include "GlobalsNyPaths.h"
#include "MsgBox.h"
#include "Quit.h"
#include "Text.h"
#include "ViewConstFiles.h"
#include "ViewConstGlobals.h"
#include "ViewConstPaths.h"
#include "ViewConstText.h"
#include "YieldPoint.h"

#include <fcntl.h>

#include <algorithm>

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

// The marked folder `name` goes with everything in it; a link standing there goes as a link.
void DeleteInstalledFolder(int dirFd, const std::string& name) {
  if (FileTree::KindAt(dirFd, name) == FileTree::Kind::kFolder) {
    FileTree::RemoveTreeAt(dirFd, name, YieldPoint);
  } else if (FileTree::IsLinkToFolderAt(dirFd, name)) {
    FileTree::DeleteItemAt(dirFd, name);
  }
}

// Replaces whatever stands at `name` with a copy of the patch's file; false when it failed.
bool ReplaceInstalledFile(int sourceFd, const std::string& sourceName, int dirFd, const std::string& name) {
  if (!FileTree::DeleteItemAt(dirFd, name) && !FileTree::RemoveTreeAt(dirFd, name, YieldPoint)) return false;
  return FileTree::CopyItemAt(sourceFd, sourceName, dirFd, name) == 0;
}

// One folder of the patch, open at sourceFd, laid over the installed folder open at installedFd.
// Both trees are walked from those descriptors alone: a folder of either swapped for a link while
// we work leads nowhere, so nothing outside the installation is changed or copied in.
void ApplyFolderAt(int sourceFd, const std::string& relativePath, const std::string& root, int installedFd) {
  std::vector<std::string> names;
  FileTree::ListNames(sourceFd, names);
  const std::vector<std::string> hidden = FileTree::HiddenNamesAt(sourceFd);
  for (const std::string& itemName : names) {
    bool marked = false;
    const std::string name = UnmarkedName(itemName, marked);
    const std::string target = relativePath.empty() ? root + "/" + name : root + "/" + relativePath + "/" + name;
    const FileTree::Kind kind = FileTree::KindAt(sourceFd, itemName);
    // A link is laid over the installation as a link, never walked: one pointing back up the
    // patch folder would otherwise be walked without end.
    if (kind == FileTree::Kind::kFolder) {
      if (marked) {
        Posix::UniqueFd dir = FileTree::OpenPathInside(installedFd, relativePath, false);
        if (dir) DeleteInstalledFolder(dir.Get(), name);
      } else if (Posix::UniqueFd sub = FileTree::OpenBeneath(sourceFd, itemName)) {
        ApplyFolderAt(sub.Get(), relativePath.empty() ? itemName : relativePath + "/" + itemName, root, installedFd);
      } else {
        // Swapped for a link since it was looked at: refused, and its files are not applied.
        MsgBox("Patch Failed: " + target);
      }
    } else if (kind != FileTree::Kind::kNone && Text::Left(name, 1) != "." && Text::Left(itemName, 1) != "." &&
               std::find(hidden.begin(), hidden.end(), itemName) == hidden.end()) {
      // Missing levels are made for a file to be copied, as the folder creation would make them.
      Posix::UniqueFd dir = FileTree::OpenPathInside(installedFd, relativePath, !marked);
      if (dir) FileTree::DeleteItemAt(dir.Get(), name);
      if (!marked && (!dir || !ReplaceInstalledFile(sourceFd, itemName, dir.Get(), name))) {
        MsgBox("Patch Failed: " + target);
      }
    }
    YieldPoint();
  }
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
  // Each tree is opened once, here; below, everything is reached from these two descriptors.
  Posix::UniqueFd source = FileTree::OpenOwnFolder(folder->NativePath());
  Posix::UniqueFd installed = FileTree::OpenOwnFolder(root);
  if (!source || !installed) {
    // One of them is no longer a folder (a link put in its place): nothing of the patch is applied.
    MsgBox("Patch Failed: " + (relativePath.empty() ? root : root + "/" + relativePath));
    return;
  }
  ApplyFolderAt(source.Get(), relativePath, root, installed.Get());
}
