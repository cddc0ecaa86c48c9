#pragma once
// Raw POSIX file work in one place: an owning descriptor and reads and writes that retry when a
// signal interrupts them, so that no caller writes its own EINTR loop.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Posix {

// Owns one descriptor and closes it when the scope ends, unless it was released or closed first.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  explicit operator bool() const { return Valid(); }
  // Gives the descriptor up without closing it.
  int Release();
  // Closes now; false when close reported an error (a write-back failure shows here).
  bool Close();
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// open(2) with O_CLOEXEC added, retried on EINTR; an invalid descriptor on failure (errno set).
UniqueFd Open(const std::string& path, int flags, mode_t mode = 0);
UniqueFd OpenAt(int dirFd, const std::string& name, int flags, mode_t mode = 0);

// Reads until want bytes arrived or the file ended; got says how many. False on a read error.
bool ReadAll(int fd, void* buf, size_t want, size_t& got);
// Reads at offset without moving the file position; same contract as ReadAll.
bool PreadAll(int fd, void* buf, size_t want, off_t offset, size_t& got);
// One read of what a non-blocking descriptor holds now (a pipe, say): the bytes read, 0 when
// nothing waits or the stream ended, -1 on another error (errno set).
ssize_t ReadAvailable(int fd, void* buf, size_t size);
// Writes every byte; false on an error or when nothing could be written (errno set).
bool WriteAll(int fd, const void* buf, size_t size);
// The whole content of a regular file or of what is left of a stream (a pipe: until its writers
// close it); false on a read error, with what was read before it in out.
bool ReadToEnd(int fd, std::string& out);
// Copies what is left of in to out, in the kernel where it can; false on an error (errno set).
bool CopyToEnd(int in, int out);

// What callers ask fstat about an open file.
struct FileStatus {
  bool regular = false;
  int64_t size = 0;
  uid_t owner = 0;
  gid_t group = 0;
  mode_t permissions = 0;  // the mode's 07777 bits
};
// fstat of the open file; false when it fails (errno set).
bool Status(int fd, FileStatus& out);
// True when path (links followed) is a regular file this process may run.
bool IsExecutableFile(const std::string& path);
// mkostemp with O_CLOEXEC: a new file of mode 0600 named from pathTemplate (ending in "XXXXXX",
// replaced by the name chosen); an invalid descriptor on failure.
UniqueFd CreateUniqueFile(std::string& pathTemplate);
// True for a name of exactly one item in a folder: not empty, not "." or "..", without "/" or a NUL
// (which would cut the name short on its way to the system).
bool IsSingleName(const std::string& name);
// renameat2 with RENAME_NOREPLACE: never over an item at to (EEXIST). On a file system without the
// flag, a look for an item at to comes first. 0 or the error.
int RenameNoReplace(int fromDir, const std::string& from, int toDir, const std::string& to);
// Makes a rename or creation inside the folder durable; false when it cannot be synced.
bool SyncFolder(const std::string& path);

}  // namespace Posix
