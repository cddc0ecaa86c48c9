#include "FileTree.h"

#include "PendingFile.h"
#include "PosixFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

namespace FileTree {

namespace {

// Ancestors further up than this are closed while we work deeper and reopened through ".." on the
// way back, so a tree of any depth needs a bounded number of descriptors.
constexpr size_t kOpenLevels = 32;
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY;

Observer gObserver;

struct Entry {
  std::string name;
  unsigned char type;
};

struct Frame {
  Posix::UniqueFd fd;  // closed for a deep ancestor, reopened on the way back
  dev_t dev = 0;
  ino_t ino = 0;
  mode_t mode = 0;      // as found
  uid_t owner = 0;
  bool widened = false;  // owner bits were added; the old mode goes back before it is left
  bool incomplete = false;
  std::string name;      // in its parent
  std::vector<Entry> entries;  // sorted; taken from the back
};

bool Matches(int fd, const struct stat& look) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == look.st_dev && st.st_ino == look.st_ino;
}

bool ChmodThroughPathFd(int pathFd, mode_t mode) {
  // A path descriptor cannot be given to fchmod; its /proc name reaches the very same inode.
  const std::string proc = "/proc/self/fd/" + std::to_string(pathFd);
  return ::chmod(proc.c_str(), mode) == 0;
}

// Opens the folder `name` of dirFd looked at as `look`, never through a link and only while it is
// still that folder. A folder of ours the owner cannot read or search gets the owner's bits first,
// through a path descriptor checked the same way; `widened` tells the caller to put the mode back.
Posix::UniqueFd OpenLooked(int dirFd, const std::string& name, const struct stat& look, bool& widened) {
  widened = false;
  Posix::UniqueFd fd = Posix::OpenAt(dirFd, name, kDirFlags);
  if (!fd && errno == EACCES && look.st_uid == ::geteuid()) {
    Posix::UniqueFd path = Posix::OpenAt(dirFd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW);
    if (!path || !Matches(path.Get(), look)) return {};
    if (!ChmodThroughPathFd(path.Get(), (look.st_mode & 07777) | S_IRWXU)) return {};
    widened = true;
    fd = Posix::OpenAt(path.Get(), ".", kDirFlags);
    if (!fd) {
      ChmodThroughPathFd(path.Get(), look.st_mode & 07777);
      widened = false;
      return {};
    }
  }
  if (fd && !Matches(fd.Get(), look)) {
    fd.Reset();
    widened = false;  // we opened and changed only what matched
  }
  return fd;
}

bool ReadEntries(int fd, std::vector<Entry>& out) {
  // getdents64 on our own descriptor: no DIR stream, no second descriptor.
  alignas(8) char buf[32 * 1024];
  for (;;) {
    const ssize_t n = ::getdents64(fd, buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buf + at);
      at += d->d_reclen;
      const char* nm = d->d_name;
      if (nm[0] == '.' && (nm[1] == '\0' || (nm[1] == '.' && nm[2] == '\0'))) continue;
      out.push_back({nm, d->d_type});
    }
  }
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return true;
}

// The mount a folder belongs to (a bind mount of a folder of the same file system has its own);
// 0 where the kernel does not tell.
uint64_t MountId(int dirFd, const char* name, int flags) {
  struct statx stx {};
  if (::statx(dirFd, name, flags | AT_NO_AUTOMOUNT, STATX_MNT_ID, &stx) != 0 || !(stx.stx_mask & STATX_MNT_ID))
    return 0;
  return stx.stx_mnt_id;
}

void Restore(Frame& f) {
  if (f.widened && f.fd) ::fchmod(f.fd.Get(), f.mode & 07777);
  f.widened = false;
}

class Remover {
 public:
  Remover(int topParent, const std::function<void()>& eachItem) : fTopParent(topParent), fEachItem(eachItem) {}

  bool Run(const std::string& name) {
    struct stat look {};
    if (::fstatat(fTopParent, name.c_str(), &look, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(look.st_mode)) {
      if (!Unlink(nullptr, fTopParent, name, 0)) return false;
      Notify(Step::kRemoved, "");
      return true;
    }
    fTopDev = look.st_dev;
    Notify(Step::kLooked, "");
    if (!Enter(fTopParent, name, look)) return false;
    fTopMount = MountId(fStack.back().fd.Get(), "", AT_EMPTY_PATH);
    return Walk();
  }

 private:
  // Unlinks `name` in the folder open at fd. A folder of ours that refuses it for lack of rights
  // gets the owner's bits once and is asked again; the top's own parent is never changed.
  bool Unlink(Frame* parent, int fd, const std::string& name, int flags) {
    if (::unlinkat(fd, name.c_str(), flags) == 0 || errno == ENOENT) return true;
    if (errno != EACCES || !parent || parent->widened || parent->owner != ::geteuid()) return false;
    if (::fchmod(fd, (parent->mode & 07777) | S_IRWXU) != 0) return false;
    parent->widened = true;
    return ::unlinkat(fd, name.c_str(), flags) == 0 || errno == ENOENT;
  }

  bool Enter(int parentFd, const std::string& name, const struct stat& look) {
    bool widened = false;
    Posix::UniqueFd fd = OpenLooked(parentFd, name, look, widened);
    if (!fd) return false;
    Frame f;
    f.fd = std::move(fd);
    f.dev = look.st_dev;
    f.ino = look.st_ino;
    f.mode = look.st_mode;
    f.owner = look.st_uid;
    f.widened = widened;
    f.name = name;
    if (!ReadEntries(f.fd.Get(), f.entries)) f.incomplete = true;
    fStack.push_back(std::move(f));
    if (fStack.size() > kOpenLevels) {
      Frame& old = fStack[fStack.size() - 1 - kOpenLevels];
      if (!old.widened) old.fd.Reset();  // a widened one stays open so its mode can go back
    }
    return true;
  }

  std::string Relative(const std::string& name) const {
    std::string rel;
    for (size_t i = 1; i < fStack.size(); ++i) rel += fStack[i].name + "/";
    return rel + name;
  }

  void Notify(Step step, const std::string& rel) {
    if (gObserver) gObserver(step, rel);
  }

  // One item of the innermost folder.
  void Visit(Entry e) {
    Frame& f = fStack.back();
    const int fd = f.fd.Get();
    if (e.type != DT_DIR && e.type != DT_UNKNOWN) {
      if (::unlinkat(fd, e.name.c_str(), 0) == 0) {
        if (gObserver) Notify(Step::kRemoved, Relative(e.name));
        return;
      }
      if (errno == ENOENT) return;
    }
    struct stat look {};
    if (::fstatat(fd, e.name.c_str(), &look, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) f.incomplete = true;
      return;
    }
    if (!S_ISDIR(look.st_mode)) {
      if (Unlink(&f, fd, e.name, 0)) {
        if (gObserver) Notify(Step::kRemoved, Relative(e.name));
      } else {
        f.incomplete = true;
      }
      return;
    }
    // A file system mounted inside, or a folder bound there from elsewhere, is not ours to empty.
    if (look.st_dev != fTopDev || (fTopMount && MountId(fd, e.name.c_str(), AT_SYMLINK_NOFOLLOW) != fTopMount)) {
      f.incomplete = true;
      return;
    }
    if (gObserver) Notify(Step::kLooked, Relative(e.name));
    if (Enter(fd, e.name, look)) {
      // Mounted between the look and the open: left as it is.
      if (fTopMount && MountId(fStack.back().fd.Get(), "", AT_EMPTY_PATH) != fTopMount) {
        Restore(fStack.back());
        fStack.pop_back();
        fStack.back().incomplete = true;
      }
      return;
    }
    // Not the folder we looked at any more: a link now standing there goes as a link.
    struct stat now {};
    Frame& still = fStack.back();
    if (::fstatat(fd, e.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(now.st_mode) &&
        Unlink(&still, fd, e.name, 0)) {
      if (gObserver) Notify(Step::kRemoved, Relative(e.name));
      return;
    }
    still.incomplete = true;
  }

  // Leaves the innermost folder, which is done, and removes it from its parent.
  bool Leave() {
    Frame done = std::move(fStack.back());
    fStack.pop_back();
    Frame* parent = fStack.empty() ? nullptr : &fStack.back();
    if (parent && !parent->fd) {
      Posix::UniqueFd up = Posix::OpenAt(done.fd.Get(), "..", kDirFlags);
      struct stat look {};
      look.st_dev = parent->dev;
      look.st_ino = parent->ino;
      if (!up || !Matches(up.Get(), look)) {
        // Moved elsewhere under us: stop rather than work in a folder we cannot vouch for.
        Restore(done);
        return false;
      }
      parent->fd = std::move(up);
    }
    // Removing an empty folder needs no right on the folder itself: its old mode goes back first,
    // so nothing keeps a widened mode whatever happens next.
    Restore(done);
    done.fd.Reset();
    const std::string rel = gObserver ? Relative(done.name) : std::string();
    const int parentFd = parent ? parent->fd.Get() : fTopParent;
    if (!done.incomplete && Unlink(parent, parentFd, done.name, AT_REMOVEDIR)) {
      Notify(Step::kRemoved, parent ? rel : "");
      return true;
    }
    if (parent)
      parent->incomplete = true;
    else
      fTopLeft = true;
    return true;
  }

  bool Walk() {
    while (!fStack.empty()) {
      Frame& f = fStack.back();
      if (!f.entries.empty()) {
        Entry e = std::move(f.entries.back());
        f.entries.pop_back();
        Visit(std::move(e));
        if (fEachItem) fEachItem();
        continue;
      }
      if (!Leave()) {
        for (Frame& rest : fStack) Restore(rest);
        return false;
      }
    }
    return !fTopLeft;
  }

  int fTopParent;
  const std::function<void()>& fEachItem;
  dev_t fTopDev = 0;
  uint64_t fTopMount = 0;
  bool fTopLeft = false;
  std::vector<Frame> fStack;
};

// Splits an absolute path into its parent folder and last name; false for "/" and for a last name
// that is "." or "..", which would name a folder other than the one the path seems to name.
bool Split(const std::string& path, std::string& parent, std::string& name) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty() || p[0] != '/' || p == "/") return false;
  const size_t slash = p.rfind('/');
  parent = slash == 0 ? "/" : p.substr(0, slash);
  name = p.substr(slash + 1);
  return name != "." && name != "..";
}

}  // namespace

bool RemoveTreeAt(int dirFd, const std::string& name, const std::function<void()>& eachItem) {
  if (!Posix::IsSingleName(name)) return false;
  return Remover(dirFd, eachItem).Run(name);
}

bool RemoveTree(const std::string& path, const std::function<void()>& eachItem) {
  std::string parent, name;
  if (!Split(path, parent, name)) return false;
  // The path above the item is the caller's; only the item and what lies below it are ours.
  Posix::UniqueFd dir = Posix::Open(parent, O_PATH | O_DIRECTORY);
  if (!dir) return errno == ENOENT || errno == ENOTDIR;
  return RemoveTreeAt(dir.Get(), name, eachItem);
}

bool AddOwnerAccess(const std::string& path) {
  std::string parent, name;
  if (!Split(path, parent, name)) return false;
  Posix::UniqueFd dir = Posix::Open(parent, O_PATH | O_DIRECTORY);
  if (!dir) return false;
  Posix::UniqueFd item = Posix::OpenAt(dir.Get(), name, O_PATH | O_NOFOLLOW);
  struct stat st {};
  if (!item || ::fstat(item.Get(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
  const mode_t add = S_ISDIR(st.st_mode) ? S_IRWXU : (S_IRUSR | S_IWUSR);
  if ((st.st_mode & add) == add) return true;
  return ChmodThroughPathFd(item.Get(), (st.st_mode & 07777) | add);
}

namespace {

bool SameItem(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True when the folder open at fd is topFd's folder or lies below it, by its ".." chain.
bool Inside(int fd, int topFd) {
  struct stat top {}, here {};
  if (::fstat(topFd, &top) != 0 || ::fstat(fd, &here) != 0) return false;
  Posix::UniqueFd cur;
  int at = fd;
  for (int level = 0; level < 100000; ++level) {
    if (SameItem(here, top)) return true;
    Posix::UniqueFd up = Posix::OpenAt(at, "..", O_PATH | O_DIRECTORY);
    struct stat above {};
    if (!up || ::fstat(up.Get(), &above) != 0 || SameItem(above, here)) return false;  // reached "/"
    cur = std::move(up);
    at = cur.Get();
    here = above;
  }
  return false;
}

bool CopyInto(int srcDir, const std::vector<Entry>& entries, int dstDir, int topFd,
              const std::function<void()>& eachItem) {
  bool result = true;
  for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
    const char* name = e->name.c_str();
    struct stat look {};
    if (::fstatat(srcDir, name, &look, AT_SYMLINK_NOFOLLOW) != 0) {
      result = false;
    } else if (S_ISDIR(look.st_mode)) {
      if (::mkdirat(dstDir, name, 0777) != 0 && errno != EEXIST) result = false;
      Posix::UniqueFd from = Posix::OpenAt(srcDir, e->name, kDirFlags);
      Posix::UniqueFd into = OpenFolderInside(dstDir, e->name, topFd);
      std::vector<Entry> inner;
      if (!from || !Matches(from.Get(), look) || !into || !ReadEntries(from.Get(), inner) ||
          !CopyInto(from.Get(), inner, into.Get(), topFd, eachItem))
        result = false;
    } else if (CopyItemAt(srcDir, e->name, dstDir, e->name) != 0) {
      result = false;
    }
    if (eachItem) eachItem();
  }
  return result;
}

}  // namespace

int CopyItemAt(int srcDir, const std::string& srcName, int dstDir, const std::string& dstName) {
  struct stat st {};
  if (::fstatat(srcDir, srcName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return EINVAL;  // opening a pipe may block
  if (!Posix::IsSingleName(dstName)) return EINVAL;
  if (S_ISLNK(st.st_mode)) {
    std::vector<char> buf(PATH_MAX + 1);
    const ssize_t n = ::readlinkat(srcDir, srcName.c_str(), buf.data(), buf.size() - 1);
    if (n < 0) return errno;
    return PendingFile::PlaceLink(dstDir, dstName, std::string(buf.data(), static_cast<size_t>(n)));
  }
  Posix::UniqueFd in = Posix::OpenAt(srcDir, srcName, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
  if (!in) return errno;
  if (::fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return EINVAL;
  PendingFile out(dstDir, ".nxpart-", 0600);
  if (!out.Created()) return errno ? errno : EIO;
  if (!Posix::CopyToEnd(in.Get(), out.Fd()) || ::fchmod(out.Fd(), st.st_mode & 0777) != 0) return errno ? errno : EIO;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(out.Fd(), times);
  // The rename replaces a file or a link at the name itself, never what a link points to.
  return out.Commit(dstName) ? 0 : errno;
}

Posix::UniqueFd OpenFolderInside(int dirFd, const std::string& name, int topFd) {
  Posix::UniqueFd fd = Posix::OpenAt(dirFd, name, kDirFlags);
  if (fd || (errno != ELOOP && errno != ENOTDIR)) return fd;
  struct stat look {};
  if (::fstatat(dirFd, name.c_str(), &look, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(look.st_mode)) return {};
  fd = Posix::OpenAt(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOCTTY);
  if (fd && !Inside(fd.Get(), topFd)) fd.Reset();
  return fd;
}

Posix::UniqueFd OpenPathInside(int topFd, const std::string& relative, bool create) {
  std::vector<std::string> missing;
  Posix::UniqueFd cur = OpenDeepestInside(topFd, relative, missing);
  if (!create && !missing.empty()) return {};
  for (const std::string& name : missing) {
    if (!cur) break;
    ::mkdirat(cur.Get(), name.c_str(), 0777);
    cur = OpenFolderInside(cur.Get(), name, topFd);
  }
  return cur;
}

bool DeleteItemAt(int dirFd, const std::string& name) {
  struct stat st {};
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  return ::unlinkat(dirFd, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0 || errno == ENOENT;
}

bool ListNames(int dirFd, std::vector<std::string>& names) {
  names.clear();
  std::vector<Entry> entries;
  if (::lseek(dirFd, 0, SEEK_SET) != 0 || !ReadEntries(dirFd, entries)) return false;
  for (Entry& e : entries) names.push_back(std::move(e.name));
  return true;
}

int MoveItemAt(int fromDir, const std::string& name, int toDir, const std::string& toName) {
  if (!DeleteItemAt(toDir, toName)) return errno == ENOTEMPTY ? EEXIST : errno;
  return Posix::RenameNoReplace(fromDir, name, toDir, toName);
}

int MoveOrCopyItemAt(int fromDir, const std::string& name, int toDir, const std::string& toName, int topFd) {
  const int err = MoveItemAt(fromDir, name, toDir, toName);
  if (err != EXDEV) return err;
  struct stat look {};
  if (::fstatat(fromDir, name.c_str(), &look, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(look.st_mode)) {
    const int copied = CopyItemAt(fromDir, name, toDir, toName);
    if (copied != 0) return copied;
  } else {
    if (::mkdirat(toDir, toName.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    Posix::UniqueFd from = Posix::OpenAt(fromDir, name, kDirFlags);
    Posix::UniqueFd into = OpenFolderInside(toDir, toName, topFd);
    std::vector<Entry> entries;
    if (!from || !Matches(from.Get(), look) || !into || !ReadEntries(from.Get(), entries) ||
        !CopyInto(from.Get(), entries, into.Get(), topFd, {}))
      return EIO;
  }
  return RemoveTreeAt(fromDir, name) ? 0 : EIO;
}

bool CopyFolderContents(const std::string& source, const std::string& target,
                        const std::function<void()>& eachItem) {
  // The two folders named are the caller's, links and all; what lies below them is ours to check.
  ::mkdir(target.c_str(), 0777);
  Posix::UniqueFd from = Posix::Open(source, O_RDONLY | O_DIRECTORY | O_NOCTTY);
  if (!from) return true;
  std::vector<Entry> entries;
  if (!ReadEntries(from.Get(), entries)) return false;
  if (entries.empty()) return true;
  Posix::UniqueFd into = Posix::Open(target, O_RDONLY | O_DIRECTORY | O_NOCTTY);
  if (!into) return false;  // items joined to a file would land beside it under run-together names
  return CopyInto(from.Get(), entries, into.Get(), into.Get(), eachItem);
}

void NotifyOpening(const std::string& relative) {
  if (gObserver) gObserver(Step::kOpening, relative);
}

ScopedObserver::ScopedObserver(Observer observer) : ScopedSwap(gObserver, std::move(observer)) {}

}  // namespace FileTree
