#include "RunRegistry.h"

#include "FileTree.h"
#include "SpecialFolder.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

const std::string kRunPrefix = "run-";
constexpr size_t kIdLength = 16;
// A name already taken (left by someone else, or planted) is passed over, never reused.
constexpr int kNameAttempts = 100;

bool LockWhole(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // F_OFD_SETLK never waits, so no signal interrupts it.
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// This process's registration: its id and the locked file; the file goes at a normal exit.
struct Registration {
  std::mutex lock;
  std::string id;
  pid_t pid = 0;
  Posix::UniqueFd file;
  Posix::UniqueFd folder;
  ~Registration() {
    if (file && pid == ::getpid()) ::unlinkat(folder.Get(), (kRunPrefix + id).c_str(), 0);
  }
};

// The test seam of CreateLocked.
RunRegistry::Gap gGap;

Registration& Own() {
  static Registration registration;
  return registration;
}

}  // namespace

namespace RunRegistry {

std::optional<PrivateFolder::Held> Folder() { return SpecialFolder::RunsHeld(); }

std::string NewId() {
  unsigned char bytes[kIdLength / 2] = {};
  // A request this small is answered whole once the pool is ready, signals or not.
  const ssize_t n = ::getrandom(bytes, sizeof bytes, 0);
  const size_t got = n > 0 ? static_cast<size_t>(n) : 0;
  if (got < sizeof bytes) {
    // No entropy source: the pid and the clock still tell this run from the others.
    const unsigned long long mix = (static_cast<unsigned long long>(::getpid()) << 32) ^ static_cast<unsigned long long>(::time(nullptr));
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(mix >> (8 * i));
  }
  char hex[kIdLength + 1];
  for (size_t i = 0; i < sizeof bytes; ++i) std::snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
  return std::string(hex, kIdLength);
}

std::string ThisRunId() {
  Registration& r = Own();
  std::lock_guard<std::mutex> guard(r.lock);
  if (r.id.empty() || r.pid != ::getpid()) {
    r.id = NewId();
    r.pid = ::getpid();
    r.file.Reset();
    r.folder.Reset();
    if (auto held = Folder()) {
      r.folder = Posix::UniqueFd(::fcntl(held->Fd(), F_DUPFD_CLOEXEC, 0));
      // A registration name that cannot be had as ours is passed over with its id.
      for (int attempt = 0; r.folder && attempt < kNameAttempts; ++attempt, r.id = NewId()) {
        r.file = CreateLocked(r.folder.Get(), kRunPrefix + r.id);
        if (r.file || errno != EEXIST) break;
      }
    }
  }
  return r.id;
}

Posix::UniqueFd CreateLocked(int folderFd, const std::string& name) {
  // Made without a name, locked, then linked: there is no moment at which it stands unlocked.
  Posix::UniqueFd file = gGap ? Posix::UniqueFd() : Posix::OpenAt(folderFd, ".", O_TMPFILE | O_RDWR | O_NOCTTY, 0600);
  if (file && LockWhole(file.Get())) {
    const std::string through = "/proc/self/fd/" + std::to_string(file.Get());
    if (::linkat(AT_FDCWD, through.c_str(), folderFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return file;
    if (errno == EEXIST) return {};
  }
  // Without O_TMPFILE or /proc the file stands unlocked for a moment after it is made: a start
  // settling ended runs may take it then, and remove it as a run that did nothing. Whatever then
  // holds the name, or none, it is not ours to use: another name is tried (EEXIST).
  file = Posix::OpenAt(folderFd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, 0600);
  if (!file) return {};
  if (gGap) gGap(folderFd, name);
  if (!LockWhole(file.Get())) {
    if (errno == EAGAIN || errno == EACCES) errno = EEXIST;  // taken by that start: it is its now
    else ::unlinkat(folderFd, name.c_str(), 0);
    return {};
  }
  struct stat opened {}, named {};
  if (::fstat(file.Get(), &opened) != 0 ||
      ::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != opened.st_ino ||
      named.st_dev != opened.st_dev) {
    errno = EEXIST;
    return {};
  }
  return file;
}

ScopedGap::ScopedGap(Gap gap) : ScopedSwap(gGap, std::move(gap)) {}

Posix::UniqueFd TakeEnded(int folderFd, const std::string& name) {
  struct stat before {}, opened {}, after {};
  if (::fstatat(folderFd, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(before.st_mode) ||
      before.st_uid != ::geteuid())
    return {};
  Posix::UniqueFd file = Posix::OpenAt(folderFd, name, O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
  if (!file || ::fstat(file.Get(), &opened) != 0 || opened.st_ino != before.st_ino || opened.st_dev != before.st_dev)
    return {};
  if (!LockWhole(file.Get())) return {};
  // Taken after another start finished with it and removed its name: nothing is left to do.
  if (::fstat(file.Get(), &opened) != 0 || opened.st_nlink == 0 ||
      ::fstatat(folderFd, name.c_str(), &after, AT_SYMLINK_NOFOLLOW) != 0 || after.st_ino != opened.st_ino)
    return {};
  return file;
}

bool Gone(const std::string& id) {
  if (id.empty() || id == ThisRunId()) return false;
  auto held = Folder();
  if (!held) return false;  // nothing can be told apart without the registrations
  struct stat st {};
  const std::string name = kRunPrefix + id;
  if (::fstatat(held->Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  return TakeEnded(held->Fd(), name).Valid();
}

std::string UniqueName(const std::string& prefix) {
  static std::atomic<unsigned> counter{0};
  return prefix + ThisRunId() + "-" + std::to_string(++counter);
}

std::string MakeNew(const std::string& prefix, const std::function<int(const std::string&)>& make) {
  return MakeNew([&prefix] { return UniqueName(prefix); }, make);
}

std::string MakeNew(const std::function<std::string()>& nextName, const std::function<int(const std::string&)>& make) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = nextName();
    const int error = make(name);
    if (error == 0) return name;
    if (error != EEXIST) {
      errno = error;
      return "";
    }
  }
  errno = EEXIST;
  return "";
}

std::string RunOf(const std::string& name, const std::string& prefix) {
  if (name.size() < prefix.size() + kIdLength + 2 || name.compare(0, prefix.size(), prefix) != 0) return "";
  const std::string id = name.substr(prefix.size(), kIdLength);
  if (id.find_first_not_of("0123456789abcdef") != std::string::npos) return "";
  const size_t dash = prefix.size() + kIdLength;
  if (name[dash] != '-') return "";
  // The counter, and for a file whose name carries more (an extension), what follows it.
  const size_t digits = name.find_first_not_of("0123456789", dash + 1);
  if (digits == dash + 1) return "";
  return id;
}

int SweepGone(int folderFd, const std::string& prefix) {
  std::vector<std::string> names;
  if (!FileTree::ListNames(folderFd, names)) return 0;
  int removed = 0;
  for (const std::string& name : names) {
    const std::string id = RunOf(name, prefix);
    struct stat st {};
    if (id.empty() || ::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid() ||
        !Gone(id))
      continue;
    removed += S_ISDIR(st.st_mode) ? FileTree::RemoveTreeAt(folderFd, name) : ::unlinkat(folderFd, name.c_str(), 0) == 0;
  }
  return removed;
}

int ClearEnded() {
  auto held = Folder();
  std::vector<std::string> names;
  if (!held || !FileTree::ListNames(held->Fd(), names)) return 0;
  int cleared = 0;
  for (const std::string& name : names) {
    if (name.compare(0, kRunPrefix.size(), kRunPrefix) != 0 || name == kRunPrefix + ThisRunId()) continue;
    if (Posix::UniqueFd ended = TakeEnded(held->Fd(), name)) cleared += ::unlinkat(held->Fd(), name.c_str(), 0) == 0;
  }
  return cleared;
}

}  // namespace RunRegistry
