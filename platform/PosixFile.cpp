/*
 * Wraps raw POSIX calls so that callers get a descriptor that closes itself and loops that absorb
 * EINTR and short transfers. UniqueFd hands ownership over through Release, which the move
 * operations and Close all use, and Reset closes the old descriptor unless it equals the new one.
 * The read helpers report an early end of file as success with a smaller count, which ReadToEnd
 * and CopyToEnd use to know when to stop.
 */
#include "PosixFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace Posix {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

UniqueFd::~UniqueFd() { Reset(); }

int UniqueFd::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

// Release clears fd_ before close runs, so the destructor never closes the same number again, even
// when close failed.
bool UniqueFd::Close() {
  if (fd_ < 0) return true;
  // close is not retried on EINTR: on Linux the descriptor is gone either way.
  const int r = ::close(Release());
  return r == 0;
}

void UniqueFd::Reset(int fd) {
  // Resetting to the descriptor already held keeps it open rather than closing what is then
  // stored.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

UniqueFd Open(const std::string& path, int flags, mode_t mode) {
  return OpenAt(AT_FDCWD, path, flags, mode);
}

UniqueFd OpenAt(int dirFd, const std::string& name, int flags, mode_t mode) {
  for (;;) {
    const int fd = ::openat(dirFd, name.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return UniqueFd();
  }
}

bool ReadAll(int fd, void* buf, size_t want, size_t& got) {
  got = 0;
  auto* p = static_cast<char*>(buf);
  while (got < want) {
    const ssize_t n = ::read(fd, p + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // A read of 0 means end of file: the loop stops with got below want and still reports success.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return true;
}

ssize_t ReadAvailable(int fd, void* buf, size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, size);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

bool PreadAll(int fd, void* buf, size_t want, off_t offset, size_t& got) {
  got = 0;
  auto* p = static_cast<char*>(buf);
  while (got < want) {
    // The offset advances by got on each pass, so a short read resumes where it stopped.
    const ssize_t n = ::pread(fd, p + got, want - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const void* buf, size_t size) {
  const auto* p = static_cast<const char*>(buf);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // A write of 0 bytes would loop forever, so it is reported as EIO.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadToEnd(int fd, std::string& out) {
  out.clear();
  char buf[64 * 1024];
  for (;;) {
    size_t got = 0;
    const bool ok = ReadAll(fd, buf, sizeof buf, got);
    out.append(buf, got);
    if (!ok) return false;
    // A short chunk means ReadAll reached the end; a full 64 KiB chunk loops for more.
    if (got < sizeof buf) return true;
  }
}

bool CopyToEnd(int in, int out) {
  for (;;) {
    // Null offsets use and advance each descriptor's own position, so the buffered copy below
    // resumes after whatever the kernel copied.
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    // These four errors mean the kernel cannot copy between these descriptors; any other error
    // fails the copy.
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
    break;  // the kernel cannot do it here: copy through a buffer
  }
  std::vector<char> buf(1 << 20);
  for (;;) {
    size_t got = 0;
    if (!ReadAll(in, buf.data(), buf.size(), got)) return false;
    if (got > 0 && !WriteAll(out, buf.data(), got)) return false;
    if (got < buf.size()) return true;
  }
}

bool Status(int fd, FileStatus& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  out.regular = S_ISREG(st.st_mode);
  out.size = static_cast<int64_t>(st.st_size);
  out.owner = st.st_uid;
  out.group = st.st_gid;
  out.permissions = st.st_mode & 07777;
  return true;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

UniqueFd CreateUniqueFile(std::string& pathTemplate) {
  // mkostemp rewrites the trailing XXXXXX inside the string's buffer, which is why the template is
  // taken by reference.
  return UniqueFd(::mkostemp(pathTemplate.data(), O_CLOEXEC));
}

bool IsSingleName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

int RenameNoReplace(int fromDir, const std::string& from, int toDir, const std::string& to) {
  if (::renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // EINVAL means the flag is unsupported here; the lookup does not follow links, so even a
  // dangling link at to counts as taken.
  if (errno != EINVAL) return errno;
  struct stat st {};
  if (::fstatat(toDir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(fromDir, from.c_str(), toDir, to.c_str()) == 0 ? 0 : errno;
}

bool SyncFolder(const std::string& path) {
  UniqueFd folder = Open(path, O_RDONLY | O_DIRECTORY);
  return folder && ::fsync(folder.Get()) == 0;
}

}  // namespace Posix
