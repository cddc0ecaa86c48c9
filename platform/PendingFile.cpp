#include "PendingFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

// A name already taken (left by someone else, or planted) is passed over, never reused.
constexpr int kNameAttempts = 100;

bool ProcessGone(const std::string& digits) {
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  const long pid = std::strtol(digits.c_str(), nullptr, 10);
  return Posix::ProcessGone(static_cast<pid_t>(pid));
}

}  // namespace

PendingFile::PendingFile(const std::string& folder, const std::string& prefix, mode_t mode) {
  fFolder = Posix::Open(folder, O_RDONLY | O_DIRECTORY);
  fAt = fFolder.Get();
  if (fFolder) Create(prefix, mode);
}

PendingFile::PendingFile(int folderFd, const std::string& prefix, mode_t mode) {
  fFolder = Posix::UniqueFd(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
  fAt = fFolder.Get();
  if (fFolder) Create(prefix, mode);
}

PendingFile::PendingFile(int folderFd, const std::string& prefix, mode_t mode, Borrowed) : fAt(folderFd) {
  if (fAt >= 0) Create(prefix, mode);
}

void PendingFile::Create(const std::string& prefix, mode_t mode) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = Posix::UniqueName(prefix);
    fFile = Posix::OpenAt(fAt, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, mode);
    if (fFile) {
      fName = name;
      return;
    }
    if (errno != EEXIST) return;
  }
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
  if (!error && sync == Sync::kYes && ::fsync(fFile.Get()) != 0) error = errno;
  if (!error && !fFile.Close()) error = errno ? errno : EIO;
  if (!error) {
    if (place == Place::kNew)
      error = Posix::RenameNoReplace(fAt, fName, fAt, name);
    else if (::renameat(fAt, fName.c_str(), fAt, name.c_str()) != 0)
      error = errno;
  }
  if (error) {
    Discard();
    errno = error;
    return false;
  }
  fName.clear();
  if (sync == Sync::kYes) ::fsync(fAt);
  return true;
}

void PendingFile::Discard() {
  if (!fName.empty()) ::unlinkat(fAt, fName.c_str(), 0);
  fName.clear();
  fFile.Close();
}

int PendingFile::WriteWhole(int folderFd, const std::string& name, std::string_view data, mode_t mode, Sync sync) {
  PendingFile file(folderFd, ".nxpart-", mode);
  if (!file.Created()) return errno ? errno : EIO;
  if (!Posix::WriteAll(file.Fd(), data.data(), data.size())) return errno ? errno : EIO;
  // The creation mask may have taken bits the caller asked for.
  if (::fchmod(file.Fd(), mode) != 0) return errno;
  return file.Commit(name, sync) ? 0 : errno;
}

int PendingFile::PlaceLink(int folderFd, const std::string& name, const std::string& target) {
  if (!Posix::IsSingleName(name)) return EINVAL;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string tmp = Posix::UniqueName(".nxpart-");
    if (::symlinkat(target.c_str(), folderFd, tmp.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    if (::renameat(folderFd, tmp.c_str(), folderFd, name.c_str()) != 0) {
      const int error = errno;
      ::unlinkat(folderFd, tmp.c_str(), 0);
      return error;
    }
    return 0;
  }
  return EEXIST;
}

int PendingFile::RemoveStale(int folderFd, const std::string& prefix) {
  std::vector<std::string> names;
  {
    const int fd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return 0;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      return 0;
    }
    ::rewinddir(dir);
    while (const dirent* e = ::readdir(dir)) {
      const std::string n = e->d_name;
      if (n.size() > prefix.size() && n.compare(0, prefix.size(), prefix) == 0) names.push_back(n);
    }
    ::closedir(dir);
  }
  int removed = 0;
  for (const std::string& n : names) {
    if (!LeftByGoneProcess(n, prefix)) continue;
    struct stat st{};
    if (::fstatat(folderFd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (::unlinkat(folderFd, n.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

bool PendingFile::LeftByGoneProcess(const std::string& name, const std::string& prefix) {
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  const size_t dash = name.find('-', prefix.size());
  return dash != std::string::npos && ProcessGone(name.substr(prefix.size(), dash - prefix.size()));
}
