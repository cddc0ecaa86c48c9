#include "PrivateFolder.h"

#include "SpecialFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace {

constexpr const char* kProjectFolder = "nerethix";

PrivateFolder::Observer gCheckedObserver;

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string Joined(const std::string& parent, const std::string& name) {
  const std::string base = WithoutTrailingSlashes(parent);
  return (base == "/" ? "" : base) + "/" + name;
}

// The open folder is this user's, and nobody else can enter it.
bool OwnedAndClosed(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// The open folder is this user's, and nobody else can make or remove names in it.
bool OwnedAndUnwritableByOthers(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 022) == 0;
}

std::optional<PrivateFolder::Held> Checked(std::string path, Posix::UniqueFd fd) {
  if (gCheckedObserver) gCheckedObserver(path);
  return PrivateFolder::Held(std::move(path), std::move(fd));
}

std::optional<PrivateFolder::Held> EnsureIn(int parentFd, const std::string& parentPath, const std::string& name) {
  if (!Posix::IsSingleName(name)) return std::nullopt;
  if (::mkdirat(parentFd, name.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  // What is there now is judged by descriptor: a link, a file or a folder put there by someone
  // else is refused, never followed or changed.
  Posix::UniqueFd folder = Posix::OpenAt(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!folder || !OwnedAndClosed(folder.Get())) return std::nullopt;
  return Checked(Joined(parentPath, name), std::move(folder));
}

}  // namespace

namespace PrivateFolder {

std::string Held::ThroughDescriptor() const {
  const std::string path = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fFd.Get());
  // Without /proc the name would lead nowhere, or somewhere else: none rather than the plain path.
  struct stat held {}, named {};
  if (::fstat(fFd.Get(), &held) != 0 || ::stat(path.c_str(), &named) != 0) return "";
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return "";
  return path;
}

ScopedObserver::ScopedObserver(Observer observer) : ScopedSwap(gCheckedObserver, std::move(observer)) {}

std::optional<Held> HoldPrivate(const std::string& path) {
  // Without the trailing "/", which would have a link at the last name followed.
  std::string bare = WithoutTrailingSlashes(path);
  Posix::UniqueFd fd = Posix::Open(bare, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!fd || !OwnedAndClosed(fd.Get())) return std::nullopt;
  return Held(std::move(bare), std::move(fd));
}

bool IsPrivate(const std::string& path) { return HoldPrivate(path).has_value(); }

std::optional<Held> EnsureHeld(const std::string& parent, const std::string& name) {
  if (parent.empty() || parent[0] != '/') return std::nullopt;
  Posix::UniqueFd dir = Posix::Open(parent, O_RDONLY | O_DIRECTORY);
  if (!dir) return std::nullopt;
  return EnsureIn(dir.Get(), parent, name);
}

std::optional<Held> EnsureHeld(const Held& parent, const std::string& name) {
  return EnsureIn(parent.Fd(), parent.Path(), name);
}

std::optional<std::string> Ensure(const std::string& parent, const std::string& name) {
  auto held = EnsureHeld(parent, name);
  if (!held) return std::nullopt;
  return held->Path();
}

std::optional<Held> UserCacheHeld() {
  std::string path;
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/') {
    path = WithoutTrailingSlashes(cache);
  } else {
    std::string home = WithoutTrailingSlashes(SpecialFolder::UserHome().NativePath());
    if (home.empty() || home[0] != '/') return std::nullopt;
    path = Joined(home, ".cache");
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  // A cache folder that someone else made first, or that others may write, is not the user's: a
  // name in it could be theirs.
  Posix::UniqueFd fd = Posix::Open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!fd || !OwnedAndUnwritableByOthers(fd.Get())) return std::nullopt;
  return Held(std::move(path), std::move(fd));
}

std::optional<std::string> UserCacheFolder() {
  auto held = UserCacheHeld();
  if (!held) return std::nullopt;
  return held->Path();
}

std::optional<Held> InUserCacheHeld(const std::string& name) {
  auto cache = UserCacheHeld();
  if (!cache) return std::nullopt;
  auto project = EnsureHeld(*cache, kProjectFolder);
  if (!project) return std::nullopt;
  return EnsureHeld(*project, name);
}

std::optional<std::string> InUserCache(const std::string& name) {
  auto held = InUserCacheHeld(name);
  if (!held) return std::nullopt;
  return held->Path();
}

}  // namespace PrivateFolder
