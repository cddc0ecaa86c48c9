// One installation at a time into a base folder: the lock a run holds from its first look at the
// folder to its end, and the proof that a journal is about that folder.
#include "StagedSteps.h"

#include "FileTree.h"
#include "RunRegistry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace Staged {

namespace {
const std::string kFolderLockPrefix = "folder-";
SweepGap gSweepGap;

// Clears the way to the lock file name when what stands there is nothing a run could hold: a folder,
// a pipe, a link, a file of another owner or one that cannot be opened for writing (a lock needs
// it). True when the name is free now; false when a run may hold what stands there.
bool ClearedForLock(int folder, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
    const Posix::UniqueFd file = Posix::OpenAt(folder, name, O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (file || (errno != EACCES && errno != EPERM)) return false;
  }
  // The runs folder is this user's own: nothing of anyone else's belongs there.
  const bool removed = S_ISDIR(st.st_mode) ? FileTree::RemoveTreeAt(folder, name) : ::unlinkat(folder, name.c_str(), 0) == 0;
  return removed || errno == ENOENT;
}
}  // namespace

FolderLock::FolderLock(int base, const std::function<void()>* waiting) {
  auto runs = RunRegistry::Folder();
  struct stat folder {};
  if (!runs || ::fstat(base, &folder) != 0) return;
  fFolder = Posix::UniqueFd(::fcntl(runs->Fd(), F_DUPFD_CLOEXEC, 0));
  if (!fFolder) return;
  // Named by the folder itself, not its path: every spelling of it takes the same lock. Where
  // numbers do not last, two spellings may carry two numbers: the disk is locked whole.
  const unsigned long long ino = KeepsNumbers(base) ? static_cast<unsigned long long>(folder.st_ino) : 0;
  char name[64];
  std::snprintf(name, sizeof name, "%s%llx-%llx", kFolderLockPrefix.c_str(), static_cast<unsigned long long>(folder.st_dev), ino);
  fName = name;
  // A lock file no run holds is taken, one that stands nowhere is made locked; the run that holds
  // it removes it as it lets go. Never a wait in the kernel: a quit ends the wait between two looks.
  for (;;) {
    fFile = RunRegistry::TakeEnded(fFolder.Get(), fName);
    if (fFile) return;
    fFile = RunRegistry::CreateLocked(fFolder.Get(), fName);
    if (fFile || errno != EEXIST) return;
    if (ClearedForLock(fFolder.Get(), fName)) continue;
    if (!waiting) return;
    (*waiting)();
  }
}

FolderLock::~FolderLock() {
  // Removed while still held, so that whoever opened it meanwhile sees it lost its name.
  if (fFile) ::unlinkat(fFolder.Get(), fName.c_str(), 0);
}

ScopedSweepGap::ScopedSweepGap(SweepGap gap) : ScopedSwap(gSweepGap, std::move(gap)) {}

int SweepFolderLocks() {
  auto runs = RunRegistry::Folder();
  std::vector<std::string> names;
  if (!runs || !FileTree::ListNames(runs->Fd(), names)) return 0;
  int swept = 0;
  for (const std::string& name : names) {
    if (name.rfind(kFolderLockPrefix, 0) != 0) continue;
    // Its name goes while its lock is still held: a run that takes it meanwhile finds it nameless.
    const Posix::UniqueFd held = RunRegistry::TakeEnded(runs->Fd(), name);
    if (!held) continue;
    if (gSweepGap) gSweepGap(name);
    swept += ::unlinkat(runs->Fd(), name.c_str(), 0) == 0;
  }
  return swept;
}

bool SameFolder(const Record& base, int fd) {
  struct stat mine {};
  if (::fstat(fd, &mine) != 0) return false;
  if (base.id.dev == mine.st_dev && base.id.ino == mine.st_ino) return true;
  // Numbers read afresh (a disk mounted again) are matched through the path the run used.
  const Posix::UniqueFd there = Posix::Open(base.name, O_RDONLY | O_DIRECTORY);
  struct stat theirs {};
  return there && ::fstat(there.Get(), &theirs) == 0 && theirs.st_dev == mine.st_dev && theirs.st_ino == mine.st_ino;
}

}  // namespace Staged
