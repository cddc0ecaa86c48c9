#include "ExecutableFile.h"

#include <climits>
#include <unistd.h>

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
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  return FolderItem(std::string(buf, static_cast<size_t>(n)));
}

void SetForTesting(const std::string& path) { Override() = path; }

}  // namespace ExecutableFile
