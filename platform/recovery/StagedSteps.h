#pragma once
// What the placing of an installation (StagedInstall.cpp) and the settling of one (StagedSettling.cpp)
// share: the counted steps, the proofs read from the disk, and the lock that lets one placing at a
// time into a base folder. Internal to those two files.

#include "InstallJournal.h"
#include "PosixFile.h"
#include "ScopedSwap.h"

#include <sys/stat.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Staged {

using Op = InstallJournal::Op;
using Record = InstallJournal::Record;
using Identity = InstallJournal::Identity;
using Sign = InstallJournal::Sign;
using Records = InstallJournal::List;

// A name of the run's that means only "goes": a tree under it is the run's, being removed, and
// proves nothing. Every settling removes such names of its run wholly.
extern const std::string kGonePrefix;

std::string Join(const std::string& folder, const std::string& name);

// One step of a placing or a settling: seen by the trace seam, and where the kill seam strikes.
void Step(const char* what, const std::string& folder = "", const std::string& name = "");

// What stands at name (or, with name "", the open item dir itself), never following a link; false
// when nothing does.
bool StatAt(int dir, const std::string& name, struct statx& st);
// The identity of what stands at name in the folder open at dir (read as st); unknown when nothing
// does. Its handle is read only where it carries the inode's generation.
Identity IdentityOf(int dir, const std::string& name, const struct statx& st);
Identity IdentityAt(int dir, const std::string& name);
// What an item shows on any disk: its kind, and for a file its size and modification time, for a
// link its size.
Sign SignOf(const struct statx& st);
// The sum of what stands at name (read as st): 1 + a 64-bit checksum of a file's bytes or a link's
// target; 0 for anything else, or when it cannot be read. A file is read only when it is still the
// file stat saw, never a pipe or device.
uint64_t SumAt(int dir, const std::string& name, const struct statx& st);

// True when the file system of the folder open at fd keeps an item's number across a remount.
bool KeepsNumbers(int fd);
// True when identity `there`, read now, shows an item other than `recorded` (see StagedSettling.cpp).
bool Differs(const Identity& there, const Identity& recorded, uint64_t thenDev, uint64_t nowDev);

// Folders of one tree opened beneath its top by relative path, each once.
class Folders {
public:
  explicit Folders(int top) : fTop(top) {}
  int At(const std::string& folder);

private:
  int fTop;
  std::map<std::string, Posix::UniqueFd> fOpen;
};

// The base folder a settling works in, and what may be read there as proof (StagedSettling.cpp).
struct Site {
  int fd;
  Identity then;  // the base folder as recorded
  uint64_t now;   // its device number now
  bool stable;    // its file system keeps numbers across a remount
  std::string runId;
  std::vector<std::string>* notes;
  // The folders the records name, once read (StagedSettling.cpp).
  mutable std::optional<std::set<std::string>> folders = std::nullopt;

  // True when what stands at name is, by an identity that tells a number used again, the item the
  // record names.
  bool Proves(int dir, const std::string& name, const Identity& id) const;
  // True when what stands at name is the run's item the record names, as an undo must prove before
  // it deletes: by its identity where numbers last; elsewhere a file or link by its size and the sum
  // of its bytes, a folder by its kind (what it holds proves the rest).
  bool Owns(int dir, const std::string& name, const Record& r) const;
};

// Moves the item that r sets aside to its hidden name, and back at once when what moved is not the
// item recorded (swapped since it was looked at). 0, ENOENT when nothing stands there, or the error.
int MoveAside(int dir, const Record& r);

// The staging folder's record: the last one counts.
std::optional<Record> StageOf(const Records& records);
// The settling's direction when one was recorded: true forward, false back.
std::optional<bool> Decided(const Records& records);

// Puts the base folder in the state the journal's records lead to (StagedSettling.cpp), appending
// what an undo records on its way. True when nothing of the run is left out of place. endedRun: a
// later start settles it.
bool Settle(const Site& site, InstallJournal& journal, bool forward, bool endedRun);
// Records, once it is on the disk, that no name of the run's stands any more but its emptied
// staging folders (unless the journal says so already): from then on the journal only goes,
// whatever disk is at its path. False when another name stands or the record cannot go in.
bool Conclude(const Site& site, InstallJournal& journal);
// Removes the journal once its settling is on the disk and no name of its run stands (Conclude).
bool Forget(const Site& site, InstallJournal& journal);
// True when the journal records that its settling is done (Conclude).
bool Concluded(const Records& records);
// Settles the journals of ended runs: all of them (base -1), or only those of the base folder open
// at base, whose lock the caller holds; those are told by their first line alone. Counts those
// settled. With dying, sets it when a journal of that folder is still held by a run that is not this
// process's: one whose process died a moment ago (its lock on the folder went first).
int SettleEnded(int base, std::vector<std::string>* notes, bool* dying = nullptr);
// Journals this process made: never another run's, dying or not.
void NoteOwnJournal(const std::string& name);

// One installation at a time into a base folder, for this user: a lock on a file of the user's
// private runs folder named after the folder's device and inode number, so that no other user can
// take it or hold it; it ends with the process however it ends. Where numbers do not last (FUSE,
// FAT, network shares), one folder may have several numbers (a name in another case), and the lock
// is the whole disk's. Held while the object lives.
class FolderLock {
public:
  // Taken at once when free. Anything at its name that no run could hold (a folder, a pipe, a link,
  // a file of another owner or one that cannot be written) is removed, never waited on. Otherwise,
  // without waiting, not held; with waiting, it calls it again and again until the lock is free (it
  // may throw to give up).
  FolderLock(int base, const std::function<void()>* waiting);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool Held() const { return fFile.Valid(); }

private:
  Posix::UniqueFd fFolder;
  Posix::UniqueFd fFile;
  std::string fName;
};
// Removes the lock files of folders no run holds (left by killed runs), each while holding its
// lock; counts them.
int SweepFolderLocks();
// Test seam: while it lives, the sweep calls gap with a lock file's name once it holds the file's
// lock and before it removes the name.
using SweepGap = std::function<void(const std::string& lockName)>;
class ScopedSweepGap : ScopedSwap<SweepGap> {
public:
  explicit ScopedSweepGap(SweepGap gap);
};
// True when the base record of a journal names the folder open at fd: the same device and inode,
// read now through its recorded path or as recorded (another spelling of a path is one folder).
bool SameFolder(const Record& base, int fd);

}  // namespace Staged
