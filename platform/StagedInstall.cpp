#include "StagedInstall.h"

#include "FileTree.h"
#include "PendingFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <set>

namespace {

const std::string kStagePrefix = ".nxstage-";
const std::string kAsidePrefix = ".nxaside-";
constexpr int kNameAttempts = 100;

// rename without ever replacing: a file system that lacks the flag gets a look first (the names
// are hidden ones of ours, so the gap between look and rename is ours alone).
int MoveNoReplace(int fromDir, const std::string& from, int toDir, const std::string& to) {
  if (::renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return errno;
  struct stat st {};
  if (::fstatat(toDir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(fromDir, from.c_str(), toDir, to.c_str()) == 0 ? 0 : errno;
}

bool Exists(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// Makes the folder at path and every missing folder above it (mode 0777 less the umask).
void MakeFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
    const std::string level = path.substr(0, slash);
    if (!level.empty()) ::mkdir(level.c_str(), 0777);
    if (slash == std::string::npos) break;
  }
}

// A hidden name of ours: prefix, the process id, "-", a counter, then (for an item set aside) "-"
// and the name it had. False for anything else.
struct HiddenName {
  pid_t pid = 0;
  std::string original;
};
bool ParseHidden(const std::string& name, const std::string& prefix, bool withOriginal, HiddenName& out) {
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  unsigned long pid = 0, counter = 0;
  int used = 0;
  if (std::sscanf(name.c_str() + prefix.size(), "%9lu-%9lu%n", &pid, &counter, &used) != 2 || pid == 0) return false;
  const std::string rest = name.substr(prefix.size() + static_cast<size_t>(used));
  if (withOriginal ? rest.size() < 2 || rest[0] != '-' : !rest.empty()) return false;
  out.pid = static_cast<pid_t>(pid);
  out.original = withOriginal ? rest.substr(1) : "";
  return withOriginal ? Posix::IsSingleName(out.original) : true;
}

bool OursAndGone(int dir, const std::string& name, pid_t pid) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid()) return false;
  return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

StagedInstall::StagedInstall(const std::string& baseFolder) : fBasePath(baseFolder) {
  if (fBasePath.empty() || fBasePath[0] != '/') return;
  if (fBasePath.back() != '/') fBasePath += '/';
  fBase = Posix::Open(fBasePath, O_RDONLY | O_DIRECTORY);
  if (!fBase && errno == ENOENT) {
    MakeFolders(fBasePath.substr(0, fBasePath.size() - 1));
    fBase = Posix::Open(fBasePath, O_RDONLY | O_DIRECTORY);
  }
  if (!fBase) return;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = Posix::UniqueName(kStagePrefix);
    if (::mkdirat(fBase.Get(), name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return;
    }
    fStaging = Posix::OpenAt(fBase.Get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    fStagingName = name;
    return;
  }
}

StagedInstall::~StagedInstall() {
  if (!fCommitted) Undo();
}

bool StagedInstall::SetAside(const std::string& name) {
  if (!fBase || !Posix::IsSingleName(name)) return false;
  const std::string hidden = Posix::UniqueName(kAsidePrefix) + "-" + name;
  if (hidden.size() > NAME_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  if (MoveNoReplace(fBase.Get(), name, fBase.Get(), hidden) != 0) return false;
  fAside.push_back({name, hidden});
  return true;
}

bool StagedInstall::FreeName(const std::string& name) {
  return fBase && Posix::IsSingleName(name) && FileTree::DeleteItemAt(fBase.Get(), name);
}

bool StagedInstall::Commit() {
  if (!Ready()) return false;
  std::vector<std::string> names;
  if (!FileTree::ListNames(fStaging.Get(), names)) return false;
  for (const std::string& name : names) {
    if (Exists(fBase.Get(), name) && !SetAside(name) && !FileTree::RemoveTreeAt(fBase.Get(), name)) return false;
    if (MoveNoReplace(fStaging.Get(), name, fBase.Get(), name) != 0) return false;
    fPlaced.push_back(name);
  }
  // The staging folder's going is the moment the new installation counts as finished.
  fStaging.Reset();
  if (!FileTree::RemoveTreeAt(fBase.Get(), fStagingName)) return false;
  fCommitted = true;
  for (const Aside& aside : fAside) FileTree::RemoveTreeAt(fBase.Get(), aside.hidden);
  return true;
}

void StagedInstall::Undo() {
  if (!fBase) return;
  if (!fStagingName.empty()) {
    Posix::UniqueFd staging = Posix::OpenAt(fBase.Get(), fStagingName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    for (auto it = fPlaced.rbegin(); it != fPlaced.rend(); ++it)
      if (!staging || MoveNoReplace(fBase.Get(), *it, staging.Get(), *it) != 0) FileTree::RemoveTreeAt(fBase.Get(), *it);
  }
  for (auto it = fAside.rbegin(); it != fAside.rend(); ++it) MoveNoReplace(fBase.Get(), it->hidden, fBase.Get(), it->name);
  if (!fStagingName.empty()) FileTree::RemoveTreeAt(fBase.Get(), fStagingName);
}

int StagedInstall::RecoverStale(const std::string& baseFolder) {
  Posix::UniqueFd base = Posix::Open(baseFolder, O_RDONLY | O_DIRECTORY);
  std::vector<std::string> names;
  if (!base || !FileTree::ListNames(base.Get(), names)) return 0;
  std::set<pid_t> unfinished;
  std::vector<std::string> stages;
  for (const std::string& name : names) {
    HiddenName h;
    if (ParseHidden(name, kStagePrefix, false, h) && OursAndGone(base.Get(), name, h.pid)) {
      unfinished.insert(h.pid);
      stages.push_back(name);
    }
  }
  int cleared = 0;
  for (const std::string& name : names) {
    HiddenName h;
    if (!ParseHidden(name, kAsidePrefix, true, h) || !OursAndGone(base.Get(), name, h.pid)) continue;
    if (!unfinished.count(h.pid))
      cleared += FileTree::RemoveTreeAt(base.Get(), name);
    else if (MoveNoReplace(base.Get(), name, base.Get(), h.original) == 0)
      ++cleared;
  }
  for (const std::string& name : stages) cleared += FileTree::RemoveTreeAt(base.Get(), name);
  return cleared + PendingFile::RemoveStale(base.Get(), ".nxpart-");
}
