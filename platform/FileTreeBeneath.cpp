// Opening folders beneath a folder held open, what stands at a name, the hidden list read by
// descriptor, and folders that appear only when whole.
#include "FileTree.h"

#include "PosixFile.h"
#include "RunRegistry.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace FileTree {

void NotifyOpening(const std::string& relative);  // FileTree.cpp: the test seam's observer

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY;
constexpr size_t kHiddenListLimit = 1 << 20;

// The levels of a relative path; false for an absolute path or a "..".
bool Levels(const std::string& relative, std::vector<std::string>& out) {
  if (!relative.empty() && relative[0] == '/') return false;
  size_t at = 0;
  while (at <= relative.size()) {
    size_t slash = relative.find('/', at);
    if (slash == std::string::npos) slash = relative.size();
    std::string level = relative.substr(at, slash - at);
    at = slash + 1;
    if (level.empty() || level == ".") continue;
    if (level == ".." || level.find('\0') != std::string::npos) return false;
    out.push_back(std::move(level));
  }
  return true;
}

}  // namespace

Posix::UniqueFd OpenBeneath(int baseFd, const std::string& relative) {
  std::vector<std::string> levels;
  if (!Levels(relative, levels)) {
    errno = EXDEV;
    return {};
  }
  NotifyOpening(relative);
  if (levels.empty()) return Posix::OpenAt(baseFd, ".", O_RDONLY | O_DIRECTORY | O_NOCTTY);
  std::string clean;
  for (const std::string& level : levels) clean += (clean.empty() ? "" : "/") + level;
  open_how how{};
  how.flags = kDirFlags | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, baseFd, clean.c_str(), &how, sizeof how);
  if (fd >= 0) return Posix::UniqueFd(static_cast<int>(fd));
  if (errno != ENOSYS && errno != EPERM) return {};  // EPERM: a filter that refuses calls it does not know
  Posix::UniqueFd at;
  for (const std::string& level : levels) {
    Posix::UniqueFd next = Posix::OpenAt(at ? at.Get() : baseFd, level, kDirFlags);
    if (!next) return {};
    at = std::move(next);
  }
  return at;
}

Posix::UniqueFd OpenDeepestInside(int topFd, const std::string& relative, std::vector<std::string>& missing) {
  missing.clear();
  std::vector<std::string> levels;
  // Every level is checked before any is opened: a ".." further down refuses the whole path.
  if (!Levels(relative.substr(std::min(relative.size(), relative.find_first_not_of('/'))), levels)) {
    errno = EXDEV;
    return {};
  }
  Posix::UniqueFd at = Posix::OpenAt(topFd, ".", O_RDONLY | O_DIRECTORY | O_NOCTTY);
  size_t reached = 0;
  for (; at && reached < levels.size(); ++reached) {
    Posix::UniqueFd next = OpenFolderInside(at.Get(), levels[reached], topFd);
    if (!next) {
      // Only a name with nothing at it is missing; a dangling link is not, it leads somewhere.
      if (KindAt(at.Get(), levels[reached]) != Kind::kNone) return {};
      break;
    }
    at = std::move(next);
  }
  if (at) missing.assign(levels.begin() + static_cast<std::ptrdiff_t>(reached), levels.end());
  return at;
}

Posix::UniqueFd OpenOwnFolder(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return {};
  Posix::UniqueFd base = Posix::Open(slash == 0 ? "/" : path.substr(0, slash), O_PATH | O_DIRECTORY);
  if (!base) return {};
  return OpenBeneath(base.Get(), path.substr(slash + 1));
}

Kind KindAt(int dirFd, const std::string& name) {
  struct stat st {};
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Kind::kNone;
  if (S_ISREG(st.st_mode)) return Kind::kFile;
  if (S_ISDIR(st.st_mode)) return Kind::kFolder;
  if (S_ISLNK(st.st_mode)) return Kind::kLink;
  return Kind::kOther;
}

bool IsLinkToFolderAt(int dirFd, const std::string& name) {
  struct stat target {};
  return KindAt(dirFd, name) == Kind::kLink && ::fstatat(dirFd, name.c_str(), &target, 0) == 0 &&
         S_ISDIR(target.st_mode);
}

int ReadHiddenListAt(int dirFd, std::vector<std::string>& names) {
  names.clear();
  Posix::UniqueFd in = Posix::OpenAt(dirFd, ".hidden", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (!in) return errno == ENOENT ? 0 : errno;
  struct stat st {};
  if (::fstat(in.Get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  if (st.st_uid != ::geteuid()) return EPERM;
  if (static_cast<size_t>(st.st_size) > kHiddenListLimit) return EFBIG;
  // One byte more than the size looked at tells a file that grew since: it is refused too.
  std::string text(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t got = 0;
  if (!Posix::ReadAll(in.Get(), text.data(), text.size(), got)) return errno ? errno : EIO;
  if (got > static_cast<size_t>(st.st_size)) return EFBIG;
  text.resize(got);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) names.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return 0;
}

std::vector<std::string> HiddenNamesAt(int dirFd) {
  std::vector<std::string> names;
  if (ReadHiddenListAt(dirFd, names) != 0) names.clear();
  return names;
}

std::string MakeNewFolderAt(int dirFd, const std::function<std::string()>& nextName) {
  return RunRegistry::MakeNew(nextName, [dirFd](const std::string& name) {
    return ::mkdirat(dirFd, name.c_str(), 0700) == 0 ? 0 : errno;
  });
}

PendingFolder::PendingFolder(const std::string& path, const std::string& prefix) {
  std::vector<std::string> levels;
  if (path.empty() || path[0] != '/' || !Levels(path.substr(1), levels) || levels.empty()) return;
  // The nearest existing folder above the path; the levels below it are missing.
  size_t existing = levels.size();
  std::string parent;
  for (;;) {
    parent.clear();
    for (size_t i = 0; i < existing; ++i) parent += "/" + levels[i];
    // The item itself counts when it is a link; the folders above are the caller's, links and all.
    struct stat st {};
    const char* at = parent.empty() ? "/" : parent.c_str();
    if ((existing == levels.size() ? ::lstat(at, &st) : ::stat(at, &st)) == 0) {
      if (existing == levels.size() || !S_ISDIR(st.st_mode)) return;  // the path is there, or blocked
      break;
    }
    if (errno != ENOENT || existing == 0) return;
    --existing;
  }
  fParent = Posix::Open(parent.empty() ? "/" : parent, O_RDONLY | O_DIRECTORY | O_NOCTTY);
  if (!fParent) return;
  // Staging folders of ours that a killed run left here go before a new one is made.
  RunRegistry::SweepGone(fParent.Get(), prefix);
  fStaging = MakeNewFolderAt(fParent.Get(), [&prefix] { return RunRegistry::UniqueName(prefix); });
  if (fStaging.empty()) return;
  fFirst = levels[existing];
  fFillPath = parent + "/" + fStaging;
  // The levels are made here, as an expansion into a missing folder would make them, so that even
  // an archive without items leaves its folder.
  Posix::UniqueFd at = Posix::OpenAt(fParent.Get(), fStaging, kDirFlags);
  for (size_t i = existing; at && i < levels.size(); ++i) {
    fFillPath += "/" + levels[i];
    if (::mkdirat(at.Get(), levels[i].c_str(), 0777) != 0) at.Reset();
    else at = Posix::OpenAt(at.Get(), levels[i], kDirFlags);
  }
  if (!at) Discard();
}

PendingFolder::~PendingFolder() { Discard(); }

bool PendingFolder::Commit() {
  if (fStaging.empty()) return false;
  const std::string filled = fStaging + "/" + fFirst;
  if (const int error = Posix::RenameNoReplace(fParent.Get(), filled, fParent.Get(), fFirst)) {
    Discard();
    errno = error;
    return false;
  }
  ::unlinkat(fParent.Get(), fStaging.c_str(), AT_REMOVEDIR);
  fStaging.clear();
  return true;
}

void PendingFolder::Discard() {
  if (fStaging.empty()) return;
  RemoveTreeAt(fParent.Get(), fStaging);
  fStaging.clear();
}

}  // namespace FileTree
