#pragma once
// Path routines of ViewConst: absolute POSIX paths held as UTF-8 text, "/" the only separator.

#include "FolderItem.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ViewConst {

std::string GetPathSeparator();                                  // "/"
// The item's path, with "/" appended to a folder; "" for no item.
std::string MyAbsolutePath(const std::optional<FolderItem>& item);
std::string ExtractFilePath(const std::string& path);            // up to and including the last "/"
std::string ExtractFileName(const std::string& path);            // after the last "/"
std::string ExtractFileExt(const std::string& path);             // from the last "." of the name
std::string ChangeFileExt(const std::string& path, const std::string& ext);
// The parent folder without its "/"; the folder holding the bundle when the parent is a ".app".
std::string MyExtractFilePath(const std::string& path);
void DropTrailingPathSeparator(std::string& path);
// The text before the n-th "/"; the whole path for one more than the number of slashes.
std::string DirectoryPathExtract(const std::string& path, int64_t n);
// <root>/Applications: the Applications folder of the startup volume (need not exist).
FolderItem GetApplicationFolder();
// A POSIX path as a colon-separated volume path for the help viewer.
std::string CocoaToCarbonPath(const std::string& path);

}  // namespace ViewConst
