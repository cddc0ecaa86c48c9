// One installation at a time into a base folder: the lock a run holds from its first look at the
// folder to its end, and the proof that a journal is about that folder.
#include "StagedSteps.h"

#include "RunRegistry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace Staged {

FolderLock::FolderLock(int base, const std::function<void()>* waiting) {
  auto runs = RunRegistry::Folder();
  struct stat folder {};
  if (!runs || ::fstat(base, &folder) != 0) return;
  fFolder = Posix::UniqueFd(::fcntl(runs->Fd(), F_DUPFD_CLOEXEC, 0));
  if (!fFolder) return;
  // Named by the folder itself, not its path: every spelling of it takes the same lock.
  char name[64];
  std::snprintf(name, sizeof name, "folder-%llx-%llx", static_cast<unsigned long long>(folder.st_dev),
                static_cast<unsigned long long>(folder.st_ino));
  fName = name;
  for (;;) {
    // The runs folder is the user's own: what is found there is the user's runs' lock file.
    Posix::UniqueFd file = Posix::OpenAt(fFolder.Get(), fName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600);
    struct stat mine {};
    if (!file || ::fstat(file.Get(), &mine) != 0 || !S_ISREG(mine.st_mode) || mine.st_uid != ::geteuid()) return;
    // Never waits in the kernel: a quit ends the wait between two looks.
    while (::flock(file.Get(), LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || !waiting) return;
      (*waiting)();
    }
    // The run that held it removes the file as it lets go: a lock on a file that lost its name
    // counts for nothing, and the name is tried again.
    struct stat named {};
    if (::fstatat(fFolder.Get(), fName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == mine.st_dev &&
        named.st_ino == mine.st_ino) {
      fFile = std::move(file);
      return;
    }
  }
}

FolderLock::~FolderLock() {
  // Removed while still held, so that whoever opened it meanwhile sees it lost its name.
  if (fFile) ::unlinkat(fFolder.Get(), fName.c_str(), 0);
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
