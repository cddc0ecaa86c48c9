/*
 * Creates a file under a fresh temporary name relative to a folder descriptor, lets the caller
 * write to it, then renames it onto its final name or removes it. Each constructor settles fAt
 * first: a folder it opened, its own duplicate of a descriptor, or a borrowed one. Create then
 * gets a name from RunRegistry::MakeNew, handing it a callback that returns 0 or the errno of the
 * exclusive open. Commit and Discard both clear fName, so the destructor's Discard removes nothing
 * after a successful commit.
 */
#include "PendingFile.h"

#include "RunRegistry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// The watch seam. Names are told under a lock so that a watch may keep them in a plain set; the
// flag spares every file of a run without a watch the lock.
std::atomic<bool> gWatching{false};
PendingFile::Watch gWatch;
std::mutex gWatchLock;

void Tell(bool made, const std::string& name) {
  // The flag lets runs without a watch skip the lock; the callback itself still runs under the
  // lock, so calls from different threads never overlap.
  if (!gWatching.load()) return;
  std::lock_guard<std::mutex> guard(gWatchLock);
  if (gWatch) gWatch(made, name);
}

}  // namespace

PendingFile::ScopedWatch::ScopedWatch(Watch watch) {
  std::lock_guard<std::mutex> guard(gWatchLock);
  // The previous watch is kept and restored by the destructor, so nested watches unwind in reverse
  // order.
  fPrevious = std::exchange(gWatch, std::move(watch));
  gWatching = static_cast<bool>(gWatch);
}

PendingFile::ScopedWatch::~ScopedWatch() {
  std::lock_guard<std::mutex> guard(gWatchLock);
  gWatch = std::move(fPrevious);
  gWatching = static_cast<bool>(gWatch);
}

PendingFile::PendingFile(const std::string& folder, const std::string& prefix, mode_t mode) {
  fFolder = Posix::Open(folder, O_RDONLY | O_DIRECTORY);
  fAt = fFolder.Get();
  if (fFolder) Create(prefix, mode);
}

PendingFile::PendingFile(int folderFd, const std::string& prefix, mode_t mode) {
  // The object gets a descriptor of its own, so the caller may close folderFd at once; if the
  // duplicate fails, fFolder is invalid and no file is made.
  fFolder = Posix::UniqueFd(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
  fAt = fFolder.Get();
  if (fFolder) Create(prefix, mode);
}

PendingFile::PendingFile(int folderFd, const std::string& prefix, mode_t mode, Borrowed) : fAt(folderFd) {
  if (fAt >= 0) Create(prefix, mode);
}

void PendingFile::Create(const std::string& prefix, mode_t mode) {
  fName = RunRegistry::MakeNew(prefix, [&](const std::string& name) {
    // O_EXCL with O_NOFOLLOW fails on any existing item, a link included, so a name someone else
    // planted is never written through.
    fFile = Posix::OpenAt(fAt, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, mode);
    if (!fFile) return errno;
    Tell(true, name);
    return 0;
  });
}

PendingFile::~PendingFile() { Discard(); }

Posix::UniqueFd PendingFile::Writer() const {
  if (!fFile) return {};
  return Posix::UniqueFd(::fcntl(fFile.Get(), F_DUPFD_CLOEXEC, 0));
}

bool PendingFile::Commit(const std::string& name, Sync sync, Place place) {
  if (!fFile) return false;
  int error = 0;
  if (!Posix::IsSingleName(name)) error = EINVAL;
  // fsync comes before close and rename, so a write-back error fails the commit instead of
  // surfacing after the file already has its name.
  if (!error && sync == Sync::kYes && ::fsync(fFile.Get()) != 0) error = errno;
  if (!error && !fFile.Close()) error = errno ? errno : EIO;
  if (!error) {
    if (place == Place::kNew)
      error = Posix::RenameNoReplace(fAt, fName, fAt, name);
    else if (::renameat(fAt, fName.c_str(), fAt, name.c_str()) != 0)
      error = errno;
  }
  if (error) {
    // Discard's unlinkat may change errno, so the saved error is put back after it.
    Discard();
    errno = error;
    return false;
  }
  Tell(false, fName);
  fName.clear();
  // Syncing the folder makes the rename durable; its result is ignored because the file is already
  // in place.
  if (sync == Sync::kYes) ::fsync(fAt);
  return true;
}

void PendingFile::Discard() {
  if (!fName.empty() && ::unlinkat(fAt, fName.c_str(), 0) == 0) Tell(false, fName);
  fName.clear();
  fFile.Close();
}

int PendingFile::WriteWhole(int folderFd, const std::string& name, std::string_view data, mode_t mode, Sync sync) {
  PendingFile file(folderFd, ".nxpart-", mode);
  // errno may still be 0 here, so EIO keeps the result non-zero.
  if (!file.Created()) return errno ? errno : EIO;
  if (!Posix::WriteAll(file.Fd(), data.data(), data.size())) return errno ? errno : EIO;
  // The creation mask may have taken bits the caller asked for.
  if (::fchmod(file.Fd(), mode) != 0) return errno;
  return file.Commit(name, sync) ? 0 : errno;
}

int PendingFile::PlaceLink(int folderFd, const std::string& name, const std::string& target) {
  if (!Posix::IsSingleName(name)) return EINVAL;
  // symlinkat fails on an existing name, so it claims the temporary name the way O_EXCL does for
  // files.
  const std::string tmp = RunRegistry::MakeNew(".nxpart-", [&](const std::string& candidate) {
    if (::symlinkat(target.c_str(), folderFd, candidate.c_str()) != 0) return errno;
    Tell(true, candidate);
    return 0;
  });
  if (tmp.empty()) return errno;
  // renameat replaces a file or link at name but fails on a directory; the temporary link is then
  // removed.
  if (::renameat(folderFd, tmp.c_str(), folderFd, name.c_str()) != 0) {
    const int error = errno;
    if (::unlinkat(folderFd, tmp.c_str(), 0) == 0) Tell(false, tmp);
    return error;
  }
  Tell(false, tmp);
  return 0;
}
