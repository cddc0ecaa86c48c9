#include "ViewConstShell.h"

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
  const std::string command = "ditto -xk " + archive->ShellPath() + " " + folder->ShellPath();
  sh.Mode = 0;
  sh.Execute(command);
  return sh.ErrorCode() == 0;
}

}  // namespace ViewConst
