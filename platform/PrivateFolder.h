#pragma once
// Folders only this user can enter: the private temporary folder and the pasteboard's folder.
// A name in a folder others can write (/tmp) can be taken first by anyone, so without a platform
// root these folders live in the user's own cache folder, where nobody else can create names.

#include "PosixFile.h"
#include "ScopedSwap.h"

#include <functional>
#include <optional>
#include <string>

namespace PrivateFolder {

// A folder held open by the descriptor through which it was checked. Work inside it goes through
// Fd() (openat and friends), so that whatever later stands at Path() cannot redirect it.
class Held {
public:
  Held(std::string path, Posix::UniqueFd fd) : fPath(std::move(path)), fFd(std::move(fd)) {}
  const std::string& Path() const { return fPath; }
  int Fd() const { return fFd.Get(); }
  // A path that reaches the held folder through its descriptor ("/proc/<pid>/fd/<n>"), for routines
  // that go by paths and the programs they start, while this object lives; "" where there is none.
  std::string ThroughDescriptor() const;

private:
  std::string fPath;
  Posix::UniqueFd fFd;
};

// parent/name, made (mode 0700) when missing, and held when it is a folder of this user's, not a
// link, that nobody else can enter; none otherwise, and then nothing is changed there. parent is
// opened as given: it must be a folder the caller trusts (the user's own or a sandbox).
std::optional<Held> EnsureHeld(const std::string& parent, const std::string& name);
// The same for name inside a held folder.
std::optional<Held> EnsureHeld(const Held& parent, const std::string& name);
// Ensure's path alone, for callers that go by paths.
std::optional<std::string> Ensure(const std::string& parent, const std::string& name);

// The folder at path held, when it is a folder of this user's, not a link, that nobody else can enter.
std::optional<Held> HoldPrivate(const std::string& path);
// True when HoldPrivate would hold it.
bool IsPrivate(const std::string& path);

// The user's cache folder: $XDG_CACHE_HOME when it is an absolute path, else $HOME/.cache; made
// (mode 0700) when missing, as the XDG folders are. An existing one is used only when it is this
// user's folder, not a link, and writable by nobody else. None when it cannot be had so.
std::optional<Held> UserCacheHeld();
std::optional<std::string> UserCacheFolder();

// <cache>/nerethix/name, both checked as Ensure does. None when either cannot be had safely.
std::optional<Held> InUserCacheHeld(const std::string& name);
std::optional<std::string> InUserCache(const std::string& name);

// Test seam: sees the path of each private folder once it was checked, before it is handed out.
using Observer = std::function<void(const std::string& path)>;
class ScopedObserver : ScopedSwap<Observer> {
public:
  explicit ScopedObserver(Observer observer);
};

}  // namespace PrivateFolder
