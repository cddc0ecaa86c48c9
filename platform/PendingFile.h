#pragma once
// The one way a file (or link) of ours appears under its name: written under a new temporary name
// in its folder and renamed onto the name only once it is whole. Until then, and whenever that
// fails, the temporary item is removed when the object ends, whatever ends it (an error, a return,
// a quit unwinding through the caller). The folder is opened once; the file is made, renamed and
// removed relative to that descriptor, never through a link.

#include "PosixFile.h"

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

class PendingFile {
public:
  // A new, empty file (never over an existing item, never through a link) of the given mode, named
  // prefix + run id + a counter (RunRegistry), in folder. Created() is false when the folder is missing or
  // refuses it.
  explicit PendingFile(const std::string& folder, const std::string& prefix = ".nxpart-", mode_t mode = 0600);
  // The same in the folder open at folderFd (which the object keeps a descriptor of its own on).
  PendingFile(int folderFd, const std::string& prefix, mode_t mode);
  // The same in the folder open at folderFd, which the caller keeps open for the object's life:
  // no descriptor of its own, for a caller writing many files into one folder.
  struct Borrowed {};
  PendingFile(int folderFd, const std::string& prefix, mode_t mode, Borrowed);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  bool Created() const { return fFile.Valid(); }
  // The temporary name, "" when nothing was created.
  const std::string& TemporaryName() const { return fName; }
  // The open file, for writing; -1 when none was created. Owned by this object.
  int Fd() const { return fFile.Get(); }
  // A descriptor of its own on the file, for a writer that may outlive this object; invalid when
  // no file was created.
  Posix::UniqueFd Writer() const;

  enum class Sync { kNo, kYes };      // kYes: the data reach the disk before the rename, the rename after it
  enum class Place { kReplace, kNew };  // kNew: an item already at the name is left and the commit fails (EEXIST)
  // Renames the file to name (one path component) in the same folder: over a file or link there
  // (never through it), or only where nothing stands (kNew). False when it cannot (no file, a
  // folder in the way, an unusable name, a write error at close); the file is then removed and
  // errno tells why.
  bool Commit(const std::string& name, Sync sync = Sync::kNo, Place place = Place::kReplace);
  // Removes the file now (when it was not committed).
  void Discard();

  // The whole of data as the file name in the folder open at folderFd, mode given; 0 or the error.
  static int WriteWhole(int folderFd, const std::string& name, std::string_view data, mode_t mode,
                        Sync sync = Sync::kNo);
  // A symbolic link name -> target in the folder open at folderFd, made under a temporary name and
  // renamed over a file or link there (a folder in the way stays: EISDIR); 0 or the error.
  static int PlaceLink(int folderFd, const std::string& name, const std::string& target);

  // Test seam: while it lives, sees every temporary name as it is made (made true) and as it stops
  // naming a temporary item of ours, renamed onto its name or removed (made false), from any thread.
  // Lets a test tell what it must never find left over from what merely looks like it.
  using Watch = std::function<void(bool made, const std::string& temporaryName)>;
  class ScopedWatch {
  public:
    explicit ScopedWatch(Watch watch);
    ~ScopedWatch();
    ScopedWatch(const ScopedWatch&) = delete;
    ScopedWatch& operator=(const ScopedWatch&) = delete;

  private:
    Watch fPrevious;
  };

private:
  void Create(const std::string& prefix, mode_t mode);

  Posix::UniqueFd fFolder;  // when the object opened the folder itself
  int fAt = -1;             // the folder's descriptor in use
  Posix::UniqueFd fFile;
  std::string fName;
};
