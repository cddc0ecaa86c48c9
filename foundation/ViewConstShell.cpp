#include "ViewConstShell.h"

#include "FileTree.h"
#include "GlobalsNyPaths.h"
#include "Shell.h"
#include "ViewConstFiles.h"

namespace ViewConst {

void AllUsersFullAccess(const std::string& path) {
  Shell sh;
  try {
    auto item = GlobalsNy::MyGetFolderItem(path);
    if (!item) return;
    sh.Execute("chmod ugo+rwx " + item->ShellPath());
  } catch (...) {
  }
}

void AllUsersFullAccessOnMac(const std::optional<FolderItem>& item) {
  Shell sh;
  try {
    if (!item) return;
    sh.Execute("chmod ugo+rwx " + item->ShellPath());
  } catch (...) {
  }
}

bool ZipFileToFolder(const std::string& archivePath, const std::string& folderPath, bool replace) {
  Shell sh;
  // Both items first: a relative path must not cost the existing folder before failing.
  auto folder = GlobalsNy::MyGetFolderItem(folderPath);
  auto archive = GlobalsNy::MyGetFolderItem(archivePath);
  if (!folder || !archive) return false;
  if (replace && DirectoryExists(folderPath)) DeleteFolderOrApp(folderPath);
  // A folder that was not there is expanded beside its name and takes the name only when whole:
  // a failed expansion leaves nothing of its own (the staging goes however this ends). Without
  // replace, a real folder still there is expanded into as it is. Anything else at the name (what
  // the replace could not remove, a link someone put there) is never expanded into or through.
  FileTree::PendingFolder staging(folder->NativePath());
  if (!staging.Created() && folder->Exists() && (replace || folder->IsAlias() || !folder->Directory())) return false;
  const FolderItem into = staging.Created() ? FolderItem(staging.FillPath()) : *folder;
  const std::string command = "ditto -xk " + archive->ShellPath() + " " + into.ShellPath();
  sh.Mode = 0;
  sh.Execute(command);
  if (sh.ErrorCode() != 0) return false;
  return !staging.Created() || staging.Commit();
}

}  // namespace ViewConst
