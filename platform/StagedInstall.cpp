#include "StagedInstall.h"

#include "FileTree.h"
#include "PendingFile.h"

#include <fcntl.h>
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
  return pid != ::getpid() && Posix::ProcessGone(pid);
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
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
  if (Posix::RenameNoReplace(fBase.Get(), name, fBase.Get(), hidden) != 0) return false;
  fAside.push_back({"", name, hidden});
  return true;
}

bool StagedInstall::FreeName(const std::string& name) {
  return fBase && Posix::IsSingleName(name) && FileTree::DeleteItemAt(fBase.Get(), name);
}

bool StagedInstall::Commit() {
  if (!Ready()) return false;
  if (!Place(fStaging.Get(), fBase.Get(), "")) return false;
  // The staging folder's going is the moment the new installation counts as finished.
  fStaging.Reset();
  if (!FileTree::RemoveTreeAt(fBase.Get(), fStagingName)) return false;
  fCommitted = true;
  for (const Item& aside : fAside) {
    Posix::UniqueFd dir = FileTree::OpenBeneath(fBase.Get(), aside.folder);
    if (dir) FileTree::RemoveTreeAt(dir.Get(), aside.hidden);
  }
  return true;
}

bool StagedInstall::Place(int fromDir, int toDir, const std::string& folder) {
  std::vector<std::string> names;
  if (!FileTree::ListNames(fromDir, names)) return false;
  for (const std::string& name : names) {
    struct stat from {}, to {};
    if (::fstatat(fromDir, name.c_str(), &from, AT_SYMLINK_NOFOLLOW) != 0) return false;
    const bool there = ::fstatat(toDir, name.c_str(), &to, AT_SYMLINK_NOFOLLOW) == 0;
    if (there && S_ISDIR(from.st_mode) && S_ISDIR(to.st_mode)) {
      // A folder that was there already takes the new items in (the installation folder the user
      // agreed to replace was set aside before the expansion).
      Posix::UniqueFd in = Posix::OpenAt(fromDir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      Posix::UniqueFd out = Posix::OpenAt(toDir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      if (!in || !out || !Place(in.Get(), out.Get(), Join(folder, name))) return false;
      continue;
    }
    if (there) {
      const std::string hidden = Posix::UniqueName(kAsidePrefix) + "-" + name;
      if (hidden.size() <= NAME_MAX && Posix::RenameNoReplace(toDir, name, toDir, hidden) == 0)
        fAside.push_back({folder, name, hidden});
      else if (!FileTree::RemoveTreeAt(toDir, name))
        return false;
    }
    if (Posix::RenameNoReplace(fromDir, name, toDir, name) != 0) return false;
    fPlaced.push_back({folder, name, ""});
  }
  return true;
}

void StagedInstall::Undo() {
  if (!fBase) return;
  Posix::UniqueFd staging;
  if (!fStagingName.empty()) staging = Posix::OpenAt(fBase.Get(), fStagingName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  for (auto it = fPlaced.rbegin(); it != fPlaced.rend(); ++it) {
    Posix::UniqueFd to = FileTree::OpenBeneath(fBase.Get(), it->folder);
    Posix::UniqueFd back = staging ? FileTree::OpenBeneath(staging.Get(), it->folder) : Posix::UniqueFd();
    if (to && (!back || Posix::RenameNoReplace(to.Get(), it->name, back.Get(), it->name) != 0))
      FileTree::RemoveTreeAt(to.Get(), it->name);
  }
  for (auto it = fAside.rbegin(); it != fAside.rend(); ++it) {
    Posix::UniqueFd dir = FileTree::OpenBeneath(fBase.Get(), it->folder);
    if (dir) Posix::RenameNoReplace(dir.Get(), it->hidden, dir.Get(), it->name);
  }
  staging.Reset();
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
    else if (Posix::RenameNoReplace(base.Get(), name, base.Get(), h.original) == 0)
      ++cleared;
  }
  for (const std::string& name : stages) cleared += FileTree::RemoveTreeAt(base.Get(), name);
  return cleared + PendingFile::RemoveStale(base.Get(), ".nxpart-");
}
