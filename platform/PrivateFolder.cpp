#include "PrivateFolder.h"

#include "PosixFile.h"
#include "SpecialFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

constexpr const char* kProjectFolder = "nerethix";

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The open folder is this user's, and nobody else can enter it.
bool OwnedAndClosed(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

namespace PrivateFolder {

bool IsPrivate(const std::string& path) {
  Posix::UniqueFd fd = Posix::Open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  return fd && OwnedAndClosed(fd.Get());
}

std::optional<std::string> Ensure(const std::string& parent, const std::string& name) {
  if (parent.empty() || parent[0] != '/' || !Posix::IsSingleName(name)) return std::nullopt;
  Posix::UniqueFd dir = Posix::Open(parent, O_RDONLY | O_DIRECTORY);
  if (!dir) return std::nullopt;
  if (::mkdirat(dir.Get(), name.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  // What is there now is judged by descriptor: a link, a file or a folder put there by someone
  // else is refused, never followed or changed.
  Posix::UniqueFd folder = Posix::OpenAt(dir.Get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!folder || !OwnedAndClosed(folder.Get())) return std::nullopt;
  const std::string base = WithoutTrailingSlashes(parent);
  return (base == "/" ? "" : base) + "/" + name;
}

std::optional<std::string> UserCacheFolder() {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/') {
    std::string path = WithoutTrailingSlashes(cache);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    return path;
  }
  std::string home = WithoutTrailingSlashes(SpecialFolder::UserHome().NativePath());
  if (home.empty() || home[0] != '/') return std::nullopt;
  std::string path = (home == "/" ? "" : home) + "/.cache";
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  return path;
}

std::optional<std::string> InUserCache(const std::string& name) {
  auto cache = UserCacheFolder();
  if (!cache) return std::nullopt;
  auto project = Ensure(*cache, kProjectFolder);
  if (!project) return std::nullopt;
  return Ensure(*project, name);
}

}  // namespace PrivateFolder
