#pragma once
// Shell commands of ViewConst: paths enter a command line only as FolderItem::ShellPath.

#include "FolderItem.h"

#include <optional>
#include <string>

namespace ViewConst {

// "chmod ugo+rwx" on the item alone (not its content); nothing is reported. Only a publisher's own
// request opens an item to all users; the installer's deletions use OwnerFullAccess instead.
void AllUsersFullAccess(const std::string& path);
void AllUsersFullAccessOnMac(const std::optional<FolderItem>& item);
// "ditto -xk archive folder", after deleting an existing folder when replace is set. True when the
// tool ended with status 0; False at once, touching nothing, for an empty or relative path.
bool ZipFileToFolder(const std::string& archivePath, const std::string& folderPath, bool replace);

}  // namespace ViewConst
