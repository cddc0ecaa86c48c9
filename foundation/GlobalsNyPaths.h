#pragma once
#include "FolderItem.h"

#include <optional>
#include <string>

namespace GlobalsNy {
// The item at an absolute path (it need not exist); none for "" or a relative path.
std::optional<FolderItem> MyGetFolderItem(const std::string& path);
}  // namespace GlobalsNy
