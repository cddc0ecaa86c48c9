/*
 * Gives the process's executable as a FolderItem, read from the /proc/self/exe link unless a test
 * has put a non-empty path in the shared override.
 */
#include "ExecutableFile.h"

#include <unistd.h>

#include <climits>
#include <utility>

namespace {
std::string& Override() {
  static std::string path;
  return path;
}
}  // namespace

namespace ExecutableFile {

std::optional<FolderItem> Get() {
  if (!Override().empty()) return FolderItem(Override());
  char buf[PATH_MAX];
  // readlink writes no terminating NUL, so the string is built from the returned length n.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  return FolderItem(std::string(buf, static_cast<size_t>(n)));
}

// std::exchange installs the new path and keeps the old one, which the destructor puts back.
ScopedOverride::ScopedOverride(std::string path) : fPrevious(std::exchange(Override(), std::move(path))) {}

ScopedOverride::~ScopedOverride() { Override() = std::move(fPrevious); }

}  // namespace ExecutableFile
