// Copying, moving, creating, deleting and hiding file items. Failures leave an error number in
// LastErrorCode and raise nothing.

#include "FolderItem.h"

#include "FileTree.h"
#include "RunRegistry.h"
#include "PendingFile.h"
#include "PosixFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <vector>

namespace {

std::string ParentPath(const std::string& path) {
  auto parent = FolderItem(path).Parent();
  return parent ? parent->NativePath() : std::string();
}

std::string TrimmedPath(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// A file's bytes, mode and dates, or a link as a link, to dest by way of a temporary name beside it.
// The folders above the two items are the caller's paths; the items themselves are never followed.
int CopyFileOrLink(const std::string& src, const std::string& dest) {
  const std::string from = TrimmedPath(src), to = TrimmedPath(dest);
  const std::string fromParent = ParentPath(from), toParent = ParentPath(to);
  Posix::UniqueFd srcDir = Posix::Open(fromParent.empty() ? "." : fromParent, O_PATH | O_DIRECTORY);
  if (!srcDir) return errno;
  Posix::UniqueFd dstDir = Posix::Open(toParent.empty() ? "." : toParent, O_PATH | O_DIRECTORY);
  if (!dstDir) return errno;
  return FileTree::CopyItemAt(srcDir.Get(), FolderItem(from).Name(), dstDir.Get(), FolderItem(to).Name());
}

constexpr const char* kHiddenList = ".hidden";

int WriteHiddenList(int folderFd, const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + '\n';
  PendingFile list(folderFd, ".nxpart-", 0666);
  if (!list.Created()) return errno ? errno : EIO;
  if (!Posix::WriteAll(list.Fd(), text.data(), text.size())) return errno ? errno : EIO;
  return list.Commit(kHiddenList) ? 0 : errno;
}

Posix::UniqueFd OpenParentFolder(const std::string& path) {
  std::string parent = ParentPath(path);
  if (parent.empty()) return {};
  return Posix::Open(parent, O_RDONLY | O_DIRECTORY);
}

}  // namespace

std::string FolderItem::ShellPath() const {
  // Inside single quotes /bin/sh interprets nothing; a quote itself is closed, escaped and reopened.
  std::string out = "'";
  for (char c : fPath) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

void FolderItem::CopyFileTo(const FolderItem& dest) {
  struct stat src, dst;
  if (::lstat(fPath.c_str(), &src) != 0) {
    fLastError = errno;
    return;
  }
  bool destThere = ::lstat(dest.fPath.c_str(), &dst) == 0;
  if (S_ISDIR(src.st_mode)) {
    if (destThere)
      fLastError = EEXIST;
    else
      fLastError = ::mkdir(dest.fPath.c_str(), (src.st_mode & 0777) | S_IRWXU) == 0 ? 0 : errno;
    return;
  }
  if (destThere && S_ISDIR(dst.st_mode)) {
    fLastError = EISDIR;
    return;
  }
  if (!S_ISREG(src.st_mode) && !S_ISLNK(src.st_mode)) {
    fLastError = EINVAL;  // a device or pipe has no content to copy, and opening one may block
    return;
  }
  fLastError = CopyFileOrLink(fPath, dest.fPath);
}

void FolderItem::MoveFileTo(const FolderItem& dest) {
  struct stat st;
  if (::lstat(dest.fPath.c_str(), &st) == 0) {
    fLastError = EEXIST;
    return;
  }
  if (::rename(fPath.c_str(), dest.fPath.c_str()) == 0) {
    fLastError = 0;
    return;
  }
  if (errno != EXDEV) {
    fLastError = errno;
    return;
  }
  // Another file system: a copy by descriptor under a temporary name beside dest, which takes
  // dest's name only when whole (never over an item that appeared meanwhile); then the original goes.
  const std::string from = TrimmedPath(fPath), to = TrimmedPath(dest.fPath);
  const std::string toParent = ParentPath(to);
  Posix::UniqueFd srcDir = Posix::Open(ParentPath(from).empty() ? "." : ParentPath(from), O_PATH | O_DIRECTORY);
  Posix::UniqueFd dstDir = Posix::Open(toParent.empty() ? "." : toParent, O_RDONLY | O_DIRECTORY);
  if (!srcDir || !dstDir) {
    fLastError = errno;
    return;
  }
  const std::string name = FolderItem(from).Name(), tmp = RunRegistry::UniqueName(".nxpart-");
  struct stat look {};
  int err = ::fstatat(srcDir.Get(), name.c_str(), &look, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
  if (!err && S_ISDIR(look.st_mode)) {
    err = ::mkdirat(dstDir.Get(), tmp.c_str(), 0700) == 0 ? 0 : errno;
    const std::string tmpPath = (toParent.empty() ? "." : toParent) + "/" + tmp;
    if (!err && !FileTree::CopyFolderContents(from, tmpPath)) err = EIO;
    if (!err && ::fchmodat(dstDir.Get(), tmp.c_str(), (look.st_mode & 0777) | S_IRWXU, 0) != 0) err = errno;
  } else if (!err) {
    err = FileTree::CopyItemAt(srcDir.Get(), name, dstDir.Get(), tmp);
  }
  if (!err) err = Posix::RenameNoReplace(dstDir.Get(), tmp, dstDir.Get(), FolderItem(to).Name());
  if (err) {
    FileTree::RemoveTreeAt(dstDir.Get(), tmp);
    fLastError = err;
    return;
  }
  FileTree::RemoveTree(from);
  fLastError = 0;
}

void FolderItem::CreateAsFolder() {
  fLastError = ::mkdir(fPath.c_str(), 0777) == 0 ? 0 : errno;
}

void FolderItem::Delete() {
  std::string p = TrimmedPath(fPath);
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) {
    fLastError = errno;
    return;
  }
  int rc = S_ISDIR(st.st_mode) ? ::rmdir(p.c_str()) : ::unlink(p.c_str());
  fLastError = rc == 0 ? 0 : errno;
}

bool FolderItem::Visible() const {
  std::string name = Name();
  if (!name.empty() && name[0] == '.') return false;
  if (name.empty()) return true;
  Posix::UniqueFd folder = OpenParentFolder(fPath);
  std::vector<std::string> lines;
  // A list that cannot be read safely hides nothing.
  if (!folder || FileTree::ReadHiddenListAt(folder.Get(), lines) != 0) return true;
  for (const auto& line : lines)
    if (line == name) return false;
  return true;
}

void FolderItem::SetVisible(bool visible) {
  std::string name = Name();
  if (name.empty() || name.find('\n') != std::string::npos) {
    fLastError = EINVAL;
    return;
  }
  Posix::UniqueFd folder = OpenParentFolder(fPath);
  if (!folder) {
    fLastError = errno ? errno : ENOENT;
    return;
  }
  std::vector<std::string> lines;
  if (int refused = FileTree::ReadHiddenListAt(folder.Get(), lines)) {
    fLastError = refused;
    return;
  }
  std::vector<std::string> kept;
  for (const auto& l : lines)
    if (l != name) kept.push_back(l);
  bool listed = kept.size() != lines.size();
  if (listed != visible) {
    fLastError = 0;  // already as asked
    return;
  }
  if (!visible) kept.push_back(name);
  fLastError = WriteHiddenList(folder.Get(), kept);
}

bool FolderItem::IsWriteable() const {
  if (!Exists()) return false;
  return ::access(fPath.c_str(), Directory() ? (W_OK | X_OK) : W_OK) == 0;
}
