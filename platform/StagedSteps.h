#pragma once
// What the placing of an installation (StagedInstall.cpp) and the settling of one (StagedSettling.cpp)
// share: the counted steps, the proofs read from the disk, and the lock that lets one placing at a
// time into a base folder. Internal to those two files.

#include "InstallJournal.h"
#include "PosixFile.h"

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
// True when a sign read now shows another item than the one recorded.
bool SignDiffers(const Sign& there, const Sign& recorded);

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

  // True when what stands at name in the folder open at dir is, by its identity or its sign, not
  // the item the record names.
  bool NotTheRecorded(int dir, const std::string& name, const Record& r) const;
  // True when what stands at name is, by an identity that tells a number used again, the item the
  // record names.
  bool Proves(int dir, const std::string& name, const Identity& id) const;
};

// Moves the item that r sets aside to its hidden name, and back at once when what moved is not the
// item recorded (swapped since it was looked at). 0, ENOENT when nothing stands there, or the error.
int MoveAside(int dir, const Record& r);

// The staging folder's record: the last one counts.
std::optional<Record> StageOf(const Records& records);
// The settling's direction when one was recorded: true forward, false back.
std::optional<bool> Decided(const Records& records);

// Puts the base folder in the state the records lead to (StagedSettling.cpp). True when nothing of
// the run is left out of place. endedRun is the run's id when a later start settles it.
bool Settle(const Site& site, const Records& records, bool forward, bool endedRun);
// Removes the journal once its settling is on the disk and no name of its run stands.
bool Forget(const Site& site, InstallJournal& journal);
// Settles the journals of ended runs: all of them (base -1), or only those of the base folder open
// at base, whose lock the caller holds. Counts those settled.
int SettleEnded(int base, std::vector<std::string>* notes);

// One placing at a time in a base folder: an exclusive lock on the folder itself (held while the
// descriptor given back is open), which ends with the process however it ends. Taken at once when
// it is free. Otherwise, without waiting, none is given back; with an empty waiting it waits; with a
// waiting function it calls it again and again until the lock is free (it may throw to give up).
Posix::UniqueFd LockBase(int base, const std::function<void()>* waiting);
// The waiting that waits without a word.
extern const std::function<void()> kSilently;

}  // namespace Staged
