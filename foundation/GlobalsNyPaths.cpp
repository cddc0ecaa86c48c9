/*
 * Turns a path into a FolderItem only when it starts with a slash.
 */
#include "GlobalsNyPaths.h"

namespace GlobalsNy {

std::optional<FolderItem> MyGetFolderItem(const std::string& path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  return FolderItem(path);
}

}  // namespace GlobalsNy
