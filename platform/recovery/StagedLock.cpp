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

namespace Staged {

namespace {
const std::string kFolderLockPrefix = "folder-";
}  // namespace

FolderLock::FolderLock(int base, const std::function<void()>* waiting) {
  auto runs = RunRegistry::Folder();
  struct stat folder {};
  if (!runs || ::fstat(base, &folder) != 0) return;
  fFolder = Posix::UniqueFd(::fcntl(runs->Fd(), F_DUPFD_CLOEXEC, 0));
  if (!fFolder) return;
  // Named by the folder itself, not its path: every spelling of it takes the same lock.
  char name[64];
  std::snprintf(name, sizeof name, "%s%llx-%llx", kFolderLockPrefix.c_str(), static_cast<unsigned long long>(folder.st_dev),
                static_cast<unsigned long long>(folder.st_ino));
  fName = name;
  // A lock file no run holds is taken, one that stands nowhere is made locked; the run that holds
  // it removes it as it lets go. Never a wait in the kernel: a quit ends the wait between two looks.
  for (;;) {
    fFile = RunRegistry::TakeEnded(fFolder.Get(), fName);
    if (fFile) return;
    fFile = RunRegistry::CreateLocked(fFolder.Get(), fName);
    if (fFile || errno != EEXIST || !waiting) return;
    (*waiting)();
  }
}

FolderLock::~FolderLock() {
  // Removed while still held, so that whoever opened it meanwhile sees it lost its name.
  if (fFile) ::unlinkat(fFolder.Get(), fName.c_str(), 0);
}

int SweepFolderLocks() {
  auto runs = RunRegistry::Folder();
  std::vector<std::string> names;
  if (!runs || !FileTree::ListNames(runs->Fd(), names)) return 0;
  int swept = 0;
  for (const std::string& name : names)
    if (name.rfind(kFolderLockPrefix, 0) == 0 && RunRegistry::TakeEnded(runs->Fd(), name))
      swept += ::unlinkat(runs->Fd(), name.c_str(), 0) == 0;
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
