#pragma once
// Removing and changing folder trees by descriptor. Below the item a caller names, every item is
// reached relative to its parent's open descriptor and never through a symbolic link, so that
// someone who swaps a folder for a link while we work cannot steer us outside the tree.

#include "PosixFile.h"
#include "ScopedSwap.h"

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace FileTree {

// Removes the item at an absolute path: a file or a link (never what it points to), or a folder
// with everything in it, deepest and last name (byte order) first. Nothing is given to group or
// others; a folder of ours whose owner lacks a right that removal needs gets the owner's bits only,
// and keeps its old mode when it cannot be removed. A folder that changes between the look and the
// open is not entered, nor is another file system mounted inside. Depth is not limited by path
// length, descriptors or stack. eachItem, when given, runs after every item. True when nothing
// stands at the path afterwards; "/" and relative paths give False and touch nothing.
bool RemoveTree(const std::string& path, const std::function<void()>& eachItem = {});

// The same for the item `name` inside the folder open at dirFd; the folder itself is not changed.
bool RemoveTreeAt(int dirFd, const std::string& name, const std::function<void()>& eachItem = {});

// Adds read and write (and search, for a folder) for the owner to the item at path alone; a link
// there is left as it is, group and others keep what they had. True when the owner has them now.
bool AddOwnerAccess(const std::string& path);

// Copies the file or link `srcName` of the folder open at srcDir to `dstName` of the folder open at
// dstDir: a file's bytes, mode and dates (a link as a link) go to a temporary name that then takes
// the place of a file or link there, which is replaced and never written through. 0, or the error:
// EISDIR when a folder stands there or is the source, EINVAL for a device or pipe.
int CopyItemAt(int srcDir, const std::string& srcName, int dstDir, const std::string& dstName);

// Opens the folder `name` of the folder open at dirFd for writing into it: a folder, or a link to a
// folder that lies inside the tree whose top folder is open at topFd; invalid for anything else.
Posix::UniqueFd OpenFolderInside(int dirFd, const std::string& name, int topFd);

// Opens the folder at `relative` ("a/b"; "" for the top itself) below the top folder open at topFd,
// one level at a time with OpenFolderInside, creating missing levels (mode 0777 less the umask)
// when create is set. Invalid when a level is missing, not a folder, or leads out of the top.
Posix::UniqueFd OpenPathInside(int topFd, const std::string& relative, bool create);

// The same walk without creating anything: the deepest folder of `relative` that is there, with
// the levels below it that are not (nothing stands at the first of them) in `missing`, empty when
// the whole path is there. Empty, "." and leading "/" levels name the folder they are in. Invalid
// for a path with a ".." level, and when a level that is there is not a folder inside the top.
Posix::UniqueFd OpenDeepestInside(int topFd, const std::string& relative, std::vector<std::string>& missing);

// Removes the file, link or empty folder `name` of the folder open at dirFd; a folder that still
// holds items stays. True when nothing stands there afterwards.
bool DeleteItemAt(int dirFd, const std::string& name);

// The names in the folder open at dirFd, sorted by bytes; false when it cannot be read.
bool ListNames(int dirFd, std::vector<std::string>& names);

// Moves `name` of the folder open at fromDir to `toName` of the folder open at toDir, after removing
// a file, link or empty folder standing there (a link goes as a link). 0, or the error (EEXIST when a
// folder that holds items is in the way, EXDEV across file systems).
int MoveItemAt(int fromDir, const std::string& name, int toDir, const std::string& toName);

// Creates the folder target when missing and copies the items of the folder source into it, last
// name first, merging with what is there: files replace files, folders merge, links are copied as
// links. Below the two folders named, everything is reached by descriptor, and a link in the target
// is written through only when it leads to a folder inside the target. eachItem runs after every
// item. True when every item was copied; a source that is no folder copies nothing and gives True.
bool CopyFolderContents(const std::string& source, const std::string& target,
                        const std::function<void()>& eachItem = {});

// Opens the folder at `relative` ("a/b"; "" for the base itself) below the folder open at baseFd,
// refusing every link and any way out on the way ("..", an absolute path): in one call where the
// kernel has openat2, else one level at a time with O_NOFOLLOW. Invalid for anything else.
Posix::UniqueFd OpenBeneath(int baseFd, const std::string& relative);

// The folder at an absolute path: the path above it is the caller's, the folder itself is opened
// beneath its parent refusing a link, as one that may have been swapped since it was looked at.
Posix::UniqueFd OpenOwnFolder(std::string path);

// What stands at `name` in the folder open at dirFd, never following a link.
enum class Kind { kNone, kFile, kFolder, kLink, kOther };
Kind KindAt(int dirFd, const std::string& name);
// True when a link stands at `name` that leads to a folder.
bool IsLinkToFolderAt(int dirFd, const std::string& name);

// The names listed in the hidden list (".hidden") of the folder open at dirFd: only a regular file
// of this user's, opened without following a link or waiting on a pipe, and at most 1 MiB of it;
// anything else hides nothing.
std::vector<std::string> HiddenNamesAt(int dirFd);
// The same list, or why it was not read: 0 when read or absent (no names), EINVAL not a regular
// file, ELOOP a link, EPERM another user's, EFBIG larger than 1 MiB, or the error of the read.
int ReadHiddenListAt(int dirFd, std::vector<std::string>& names);

// MoveItemAt, and across file systems a copy by descriptor (a folder with everything in it, links
// as links) that then removes the original; a link in the destination is written through only when
// it leads inside the tree whose top is open at topFd. 0 or the error.
int MoveOrCopyItemAt(int fromDir, const std::string& name, int toDir, const std::string& toName, int topFd);

// A new folder (mode 0700) in the folder open at dirFd, under the first name drawn by nextName at
// which nothing stands yet: what stands at a name drawn is never opened or changed. The name made;
// "" (errno set) when none could be made.
std::string MakeNewFolderAt(int dirFd, const std::function<std::string()>& nextName);

// A folder that appears under its name only when whole. It is filled beneath a new staging folder
// (named prefix + run id + counter) made in the nearest existing folder above the path; missing
// levels between are made inside it by whoever fills it. Commit moves the first missing level onto
// its name (never over an item there); otherwise the staging folder goes with all it holds when the
// object ends, whatever ends it. Its prefix is not StagedInstall's: an installation's staging folder
// is settled by that installation's journal alone, never by a sweep of leftovers.
class PendingFolder {
 public:
  // Created() is false when something already stands at path, or path is not a clean absolute path.
  explicit PendingFolder(const std::string& path, const std::string& prefix = ".nxexpand-");
  ~PendingFolder();
  PendingFolder(const PendingFolder&) = delete;
  PendingFolder& operator=(const PendingFolder&) = delete;

  bool Created() const { return !fStaging.empty(); }
  // Where to fill: the staging folder's path followed by the missing levels.
  const std::string& FillPath() const { return fFillPath; }
  // False (the staging removed, errno set) when an item took the name in the meantime.
  bool Commit();
  void Discard();

 private:
  Posix::UniqueFd fParent;
  std::string fStaging;   // its name in the parent
  std::string fFirst;     // the first missing level, a name in the parent
  std::string fFillPath;
};

// Test seam: sees each folder after it was looked at and before it is opened (kLooked), and each
// item once it is gone (kRemoved), with its path relative to the item being removed ("" for that
// item); and the relative path OpenBeneath is about to open (kOpening). Installed for one scope; the
// previous observer comes back when it ends.
enum class Step { kLooked, kRemoved, kOpening };
using Observer = std::function<void(Step, const std::string&)>;
class ScopedObserver : ScopedSwap<Observer> {
 public:
  explicit ScopedObserver(Observer observer);
};

}  // namespace FileTree
