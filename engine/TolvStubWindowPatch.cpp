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
#include <sys/stat.h>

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

// The folder of the installation that a patch item at relativePath goes into, reached level by
// level from the installed folder by descriptor: a link in the installation leads only to a folder
// inside it, so a patch can never write or delete outside the installed folder.
Posix::UniqueFd InstalledFolder(const std::string& root, const std::string& relativePath, bool create) {
  Posix::UniqueFd top = Posix::Open(root, O_RDONLY | O_DIRECTORY);
  if (!top) return {};
  return FileTree::OpenPathInside(top.Get(), relativePath, create);
}

// The marked folder `name` goes with everything in it; a link standing there goes as a link.
void DeleteInstalledFolder(int dirFd, const std::string& name) {
  struct stat look {}, target {};
  if (::fstatat(dirFd, name.c_str(), &look, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISDIR(look.st_mode)) {
    FileTree::RemoveTreeAt(dirFd, name, YieldPoint);
  } else if (S_ISLNK(look.st_mode) && ::fstatat(dirFd, name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode)) {
    FileTree::DeleteItemAt(dirFd, name);
  }
}

// Replaces whatever stands at `name` with a copy of the patch's file; false when it failed.
bool ReplaceInstalledFile(const std::string& sourceFolder, const std::string& sourceName, int dirFd,
                          const std::string& name) {
  if (!FileTree::DeleteItemAt(dirFd, name) && !FileTree::RemoveTreeAt(dirFd, name, YieldPoint)) return false;
  Posix::UniqueFd from = Posix::Open(sourceFolder, O_PATH | O_DIRECTORY);
  return from && FileTree::CopyItemAt(from.Get(), sourceName, dirFd, name) == 0;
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
        if (Posix::UniqueFd dir = InstalledFolder(root, relativePath, false)) DeleteInstalledFolder(dir.Get(), name);
      } else {
        ApplyPatchFolder(item, relativePath.empty() ? item->Name() : relativePath + "/" + item->Name(), root);
      }
    } else if (Text::Left(name, 1) != "." && item->Visible()) {
      // Missing levels are made for a file to be copied, as the folder creation would make them.
      Posix::UniqueFd dir = InstalledFolder(root, relativePath, !marked);
      if (dir) FileTree::DeleteItemAt(dir.Get(), name);
      if (!marked && (!dir || !ReplaceInstalledFile(sourceFolder, item->Name(), dir.Get(), name))) {
        MsgBox("Patch Failed: " + target);
      }
    }
    YieldPoint();
  }
}
