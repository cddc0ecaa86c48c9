#pragma once
// Removing and changing folder trees by descriptor. Below the item a caller names, every item is
// reached relative to its parent's open descriptor and never through a symbolic link, so that
// someone who swaps a folder for a link while we work cannot steer us outside the tree.

#include <sys/types.h>

#include <functional>
#include <string>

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

// Test seam: sees each folder after it was looked at and before it is opened (kLooked), and each
// item once it is gone (kRemoved), with its path relative to the item being removed ("" for that
// item). Installed for one scope; the previous observer comes back when it ends.
enum class Step { kLooked, kRemoved };
class ScopedObserver {
 public:
  explicit ScopedObserver(std::function<void(Step, const std::string&)> observer);
  ~ScopedObserver();
  ScopedObserver(const ScopedObserver&) = delete;
  ScopedObserver& operator=(const ScopedObserver&) = delete;

 private:
  std::function<void(Step, const std::string&)> fObserver;
  const std::function<void(Step, const std::string&)>* fPrevious;
};

}  // namespace FileTree
