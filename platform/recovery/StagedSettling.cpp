// Settling an installation: the run's own finish or undo, or a later start's, for a run killed at any
// instant. A settling records its decision before its first change and then acts only on what the
// run's own names prove, so that one cut short at any instant, and run again after a remount or
// not, reads the disk the same way and reaches the same end.
//
// The invariant every step keeps: until the settling's decision is recorded (for an undo, until its
// placed items are recorded as away), while the recorded staging folder stands under its name, an
// item gone from it stands under its own name (only a placement moves an item out of it); and a
// hidden name of the run's stands only over a whole earlier item. So a tree of the run's that goes
// in parts (a set-aside item, a placed item that cannot go back) first takes a name of the run's
// that means only "goes", in one rename, and is removed item by item under it. An undo takes every
// placed item of the run's away before it brings any earlier item back, and records that it has:
// after that record nothing at a placed name is taken for the run's, so no failing step leaves a
// restored earlier item where a later start would claim it. The staging folders are the run's last
// names: once what they held is gone and no other name of the run's stands, that is recorded
// (synced) before they go, so that a journal of which no name stands and that has no such record is
// kept (its disk may be away).
#include "StagedInstall.h"
#include "StagedSteps.h"

#include "FileTree.h"
#include "RunRegistry.h"
#include "SpecialFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <functional>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace Staged {

namespace {

const std::string& kStagePrefix = InstallJournal::kStagePrefix;
const std::string& kAsidePrefix = InstallJournal::kAsidePrefix;

// The goes-name of the item the record at index moves: the same in every settling of the journal,
// so that one run again finds what the one before it began.
std::string GoneName(const std::string& runId, size_t index) { return kGonePrefix + runId + "-" + std::to_string(index); }

bool OfTheRun(const std::string& name, const std::string& runId) {
  return RunRegistry::RunOf(name, kAsidePrefix) == runId || RunRegistry::RunOf(name, kStagePrefix) == runId ||
         RunRegistry::RunOf(name, kGonePrefix) == runId;
}

// The folders, relative to the base folder, in which the records may have left a name of the run's;
// read once for a settling (a plan may hold millions of records, most in folders met just before).
const std::set<std::string>& FoldersOf(const Site& site, const Records& records) {
  if (site.folders) return *site.folders;
  std::set<std::string> folders{""};
  std::string folder, last;
  for (size_t i = 0; i < records.size(); ++i) {
    const Op op = records.OpAt(i);
    if ((op != Op::kAside && op != Op::kPlace) || !records.FolderAt(i, folder) || folder == last) continue;
    folders.insert(folder);
    last = folder;
  }
  site.folders = std::move(folders);
  return *site.folders;
}

// Removes the tree at gone, a goes-name of the run's, item by item: each item is a step.
bool RemoveGoing(int dir, const std::string& folder, const std::string& gone) {
  Step("remove", folder, gone);
  return FileTree::RemoveTreeAt(dir, gone, [] { Step("unlink"); });
}

// Walks the names in every folder the records name, visit(dir, folder, name) for each until it
// gives false.
void VisitNames(const Site& site, const Records& records,
                const std::function<bool(int dir, const std::string& folder, const std::string& name)>& visit) {
  Folders base(site.fd);
  std::vector<std::string> names;
  for (const std::string& folder : FoldersOf(site, records)) {
    const int dir = base.At(folder);
    names.clear();
    if (dir < 0 || !FileTree::ListNames(dir, names)) continue;
    for (const std::string& name : names)
      if (!visit(dir, folder, name)) return;
  }
}

int KeepInSight(int dir, const Record& r, const std::string& from, const std::string& why, std::vector<std::string>* notes,
                int fromDir = -1);

// Removes every tree under a goes-name of the run's in the folders the records name: what a
// settling cut short was removing. An earlier item that cannot be removed whole stays in sight.
bool RemoveAllGoing(const Site& site, const Records& records) {
  bool gone = true;
  VisitNames(site, records, [&](int dir, const std::string& folder, const std::string& name) {
    if (RunRegistry::RunOf(name, kGonePrefix) != site.runId || RemoveGoing(dir, folder, name)) return true;
    // Its name ends in the index of the record whose item it was.
    const size_t digits = kGonePrefix.size() + site.runId.size() + 1;
    size_t index = records.size();
    if (std::from_chars(name.data() + digits, name.data() + name.size(), index).ptr != name.data() + name.size())
      index = records.size();
    gone &= index < records.size() && records.OpAt(index) == Op::kAside &&
            KeepInSight(dir, records[index], name, "it could not be removed whole", site.notes) == 0;
    return true;
  });
  return gone;
}

// Takes name of the folder open at dir to its goes-name and removes it there. 0, or the error; with
// EBUSY the tree stands under its goes-name, not wholly removed.
int RemoveAsGoing(int dir, const std::string& folder, const std::string& name, const std::string& gone) {
  Step("rename", folder, name);
  if (const int error = Posix::RenameNoReplace(dir, name, dir, gone)) return error;
  return RemoveGoing(dir, folder, gone) ? 0 : EBUSY;
}

// Keeps the earlier item r set aside, standing at from, in sight under "<name> (earlier)", then
// "(earlier 2)" and on, the name cut at a character boundary to leave room; why goes to the notes.
// fromDir: the folder from stands in, when not dir. 0 or the error.
int KeepInSight(int dir, const Record& r, const std::string& from, const std::string& why, std::vector<std::string>* notes,
                int fromDir) {
  if (fromDir < 0) fromDir = dir;
  Step("rename", r.folder, from);
  for (int n = 1; n < 100; ++n) {
    const std::string tail = n == 1 ? " (earlier)" : " (earlier " + std::to_string(n) + ")";
    std::string head = r.name;
    while (head.size() + tail.size() > NAME_MAX) {
      head.pop_back();
      while (!head.empty() && (static_cast<unsigned char>(head.back()) & 0xC0) == 0x80) head.pop_back();
      if (!head.empty() && static_cast<unsigned char>(head.back()) >= 0xC0) head.pop_back();
    }
    const int error = Posix::RenameNoReplace(fromDir, from, dir, head + tail);
    if (error == EEXIST) continue;
    if (!error && notes) notes->push_back("earlier item kept as " + Join(r.folder, head + tail) + ": " + why);
    return error;
  }
  return EEXIST;
}

// The run's staging folders standing in the base folder: the recorded ones and, of an ended run, any
// by its name alone, in case its record never reached the disk (then nothing after it did either).
std::vector<std::string> StagingFolders(const Site& site, const Records& records, bool endedRun) {
  std::set<std::string> names;
  for (size_t i = 0; i < records.size(); ++i)
    if (records.OpAt(i) == Op::kStage) names.insert(records[i].name);
  std::vector<std::string> all;
  if (endedRun && FileTree::ListNames(site.fd, all))
    for (const std::string& name : all)
      if (RunRegistry::RunOf(name, kStagePrefix) == site.runId) names.insert(name);
  std::vector<std::string> standing;
  for (const std::string& name : names)
    if (FileTree::KindAt(site.fd, name) != FileTree::Kind::kNone) standing.push_back(name);
  return standing;
}

// Removes what each staging folder of the run holds, item by item, and leaves the folders empty:
// the last names of the run's, which stand until the settling is recorded as done. Once a decision
// is recorded, nothing in them proves anything. True when all are empty.
bool EmptyStaging(const Site& site, const Records& records, bool endedRun) {
  bool empty = true;
  std::vector<std::string> items;
  for (const std::string& name : StagingFolders(site, records, endedRun)) {
    const Posix::UniqueFd staging = Posix::OpenAt(site.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!staging || !FileTree::ListNames(staging.Get(), items)) {
      empty = false;
      continue;
    }
    for (const std::string& item : items) empty &= RemoveGoing(staging.Get(), name, item);
  }
  return empty;
}

// Removes the run's staging folders, empty by now. True when none stands.
bool RemoveStaging(const Site& site, const Records& records, bool endedRun) {
  bool gone = true;
  for (const std::string& name : StagingFolders(site, records, endedRun)) {
    Step("remove", "", name);
    gone &= FileTree::RemoveTreeAt(site.fd, name, [] { Step("unlink"); });
  }
  return gone;
}

// The item a placement moves, in the staging folder's tree, and where it takes its name.
struct Placing {
  Folders base, staging;
  Posix::UniqueFd stagingFd;
  Placing(const Site& site, const Records& records) : base(site.fd), staging(-1) {
    if (const std::optional<Record> stage = StageOf(records))
      stagingFd = Posix::OpenAt(site.fd, stage->name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    staging = Folders(stagingFd.Get());
  }
  // True when r's item left the staging folder and something stands at its name; to and from are
  // the two folders then.
  bool Left(const Record& r, int& to, int& from) {
    if (!stagingFd) return false;
    to = base.At(r.folder);
    from = staging.At(r.folder);
    return to >= 0 && from >= 0 && FileTree::KindAt(from, r.name) == FileTree::Kind::kNone &&
           FileTree::KindAt(to, r.name) != FileTree::Kind::kNone;
  }
};

// The folder of each record in turn, opened beneath the base folder once while the records in it
// follow one another (a placed tree's records come folder by folder).
class Walk {
public:
  explicit Walk(int base) : fBase(base) {}
  int At(const std::string& folder) {
    if (!fOpened || folder != fFolder) {
      fFd = FileTree::OpenBeneath(fBase, folder);
      fFolder = folder;
      fOpened = true;
    }
    return fFd.Get();
  }

private:
  int fBase;
  std::string fFolder;
  Posix::UniqueFd fFd;
  bool fOpened = false;
};

// Past the records of the items inside the placed folder of record i: they follow it.
size_t HeldEnd(const Records& records, size_t i) {
  size_t end = i + 1;
  while (end < records.size() && records.OpAt(end) == Op::kHeld) ++end;
  return end;
}

// Which of the items the records in [from, to) name stand proven the run's (one flag each, in
// proven); how many. Many are looked at on a few threads, each over its own run of records: a disk
// serves reads side by side, and where numbers do not last every file's bytes are read.
uint64_t Owned(const Site& site, const Records& records, size_t from, size_t to, std::vector<char>& proven) {
  constexpr size_t kPerThread = 512;
  const size_t count = to - from;
  proven.assign(count, 0);
  const size_t threads = std::clamp<size_t>(count / kPerThread, 1, std::max(1u, std::min(4u, std::thread::hardware_concurrency())));
  const auto part = [&](size_t t) {
    const size_t first = count * t / threads, last = count * (t + 1) / threads;
    // What cannot be looked at counts as not the run's: the folder then stays.
    try {
      Walk walk(site.fd);
      for (size_t k = first; k < last; ++k) {
        const Record held = records[from + k];
        const int dir = walk.At(held.folder);
        proven[k] = dir >= 0 && site.Owns(dir, held.name, held);
      }
    } catch (const std::exception&) {
      std::fill(proven.begin() + static_cast<std::ptrdiff_t>(first), proven.begin() + static_cast<std::ptrdiff_t>(last), 0);
    }
  };
  std::vector<std::thread> others;
  try {
    for (size_t t = 1; t < threads; ++t) others.emplace_back(part, t);
  } catch (const std::system_error&) {
    for (size_t t = others.size() + 1; t < threads; ++t) part(t);
  }
  part(0);
  for (std::thread& other : others) other.join();
  return static_cast<uint64_t>(std::count(proven.begin(), proven.end(), 1));
}

// Each folder of the placed tree of record i, as the proofs show it, with how many items of the
// run's it holds (some of the run's may be gone).
using Counts = std::map<std::string, uint64_t>;
Counts ProvenCounts(const Site& site, const Records& records, size_t i) {
  const size_t end = HeldEnd(records, i);
  std::vector<char> proven;
  Owned(site, records, i + 1, end, proven);
  const Record placed = records[i];
  Counts folders{{Join(placed.folder, placed.name), 0}};
  for (size_t k = i + 1; k < end; ++k) {
    if (!proven[k - (i + 1)]) continue;
    const Record held = records[k];
    ++folders[held.folder];
    if (held.sign.kind == 2) folders.try_emplace(Join(held.folder, held.name), 0);
  }
  return folders;
}

// True when each of those folders, beneath the folder open at root, lists no more names than it
// holds of the run's: then nothing else is in the tree. The names are listed, not looked at again
// one by one.
bool NothingElse(int root, const Counts& folders) {
  std::vector<std::string> names;
  for (const auto& [folder, count] : folders) {
    const Posix::UniqueFd dir = FileTree::OpenBeneath(root, folder);
    names.clear();
    if (!dir || !FileTree::ListNames(dir.Get(), names) || names.size() != count) return false;
  }
  return true;
}

// Removes from the placed folder of record i, which holds another's items too, every item its
// records prove the run's, a folder once it is empty; the rest stays in sight. True when none of
// the run's is left.
bool RemoveOwned(const Site& site, const Records& records, size_t i) {
  Walk walk(site.fd);
  bool done = true;
  for (size_t k = HeldEnd(records, i); k-- > i + 1;) {
    const Record held = records[k];
    const int dir = walk.At(held.folder);
    if (dir < 0 || !site.Owns(dir, held.name, held)) continue;
    const bool folder = held.sign.kind == 2;
    Step("remove", held.folder, held.name);
    if (::unlinkat(dir, held.name.c_str(), folder ? AT_REMOVEDIR : 0) == 0 || errno == ENOENT) continue;
    // A folder of the run's that holds another's item stays, with it.
    done &= folder && (errno == ENOTEMPTY || errno == EEXIST);
  }
  return done;
}

// An undo's first part: every placed item the proofs show the run's at its name goes back into the
// staging folder (or goes), a folder whole only when all it holds is the run's, else only the run's
// items in it. Anything else stays. True when nothing of the run's is left at a placed name.
bool Unplace(const Site& site, const Records& records) {
  Placing placing(site, records);
  bool done = true;
  for (size_t i = records.size(); i-- > 0;) {
    if (records.OpAt(i) != Op::kPlace) continue;
    const Record r = records[i];
    int to = -1, from = -1;
    if (!placing.Left(r, to, from) || !site.Owns(to, r.name, r)) continue;
    const bool folder = r.sign.kind == 2;
    const Counts counts = folder ? ProvenCounts(site, records, i) : Counts{};
    if (folder && !NothingElse(site.fd, counts)) {
      done &= RemoveOwned(site, records, i);
      continue;
    }
    Step("rename", r.folder, r.name);
    if (Posix::RenameNoReplace(to, r.name, from, r.name) == 0) {
      // Moved, then looked at again: what was saved into it after it was counted comes back out
      // with it, and only the run's items go.
      if (!folder || NothingElse(placing.stagingFd.Get(), counts)) continue;
      Step("rename", r.folder, r.name);
      const int error = Posix::RenameNoReplace(from, r.name, to, r.name);
      // Its name taken in that moment: the folder stays whole and in sight beside it, never in the
      // staging folder, whose contents go.
      if (error == EEXIST) done &= KeepInSight(to, r, r.name, "an item was saved into it", site.notes, from) == 0;
      else done &= error == 0 && RemoveOwned(site, records, i);
      continue;
    }
    // The run's own item: where it cannot go back, it goes; under its goes-name it claims nothing.
    const int error = RemoveAsGoing(to, r.folder, r.name, GoneName(site.runId, i));
    done &= error == 0 || error == EBUSY;
  }
  return done;
}

// True when the plan was recorded whole and, by the run's names, every item it places left the
// staging folder and stands under its name.
bool AllPlaced(const Site& site, const Records& records) {
  const std::optional<Record> stage = StageOf(records);
  bool planned = false;
  for (size_t i = 0; i < records.size() && !planned; ++i) planned = records.OpAt(i) == Op::kPlanned;
  if (!planned || !stage || FileTree::KindAt(site.fd, stage->name) != FileTree::Kind::kFolder) return false;
  // Each placed item proven the run's, and in a placed folder every item the run put there: the
  // user's own folder at a placed name, or another's bytes in a placed file, is not the new
  // installation, and the earlier one must not go for it. What the user added stays either way.
  // An item still staged is told without reading a byte, so it is looked for first.
  Placing placing(site, records);
  int to = -1, from = -1;
  for (size_t i = 0; i < records.size(); ++i)
    if (records.OpAt(i) == Op::kPlace && !placing.Left(records[i], to, from)) return false;
  for (size_t i = 0; i < records.size(); ++i) {
    if (records.OpAt(i) != Op::kPlace) continue;
    const Record r = records[i];
    const size_t end = HeldEnd(records, i);
    std::vector<char> proven;
    if (!placing.Left(r, to, from) || !site.Owns(to, r.name, r) || Owned(site, records, i + 1, end, proven) != end - (i + 1))
      return false;
  }
  return true;
}

// The first item under a name of the run's that stands in a folder the records name, as its path in
// the base folder; "" when none does. staging: its staging folders count too.
std::string ANameOfTheRunStanding(const Site& site, const Records& records, bool staging = true) {
  std::string standing;
  VisitNames(site, records, [&](int, const std::string& folder, const std::string& name) {
    if (OfTheRun(name, site.runId) && (staging || !folder.empty() || RunRegistry::RunOf(name, kStagePrefix).empty()))
      standing = Join(folder, name);
    return standing.empty();
  });
  return standing;
}

void Note(const Site& site, const std::string& note) {
  if (site.notes) site.notes->push_back(note);
}

// Settles one ended run's journal, taken over: what it did, put right, and the journal gone when
// that is on the disk. locked: the caller holds the base folder's lock. True when settled.
bool SettleOne(InstallJournal& journal, const std::string& name, bool locked, std::vector<std::string>* notes) {
  const auto note = [notes, locked](const std::string& text) {
    if (notes && !locked) notes->push_back(text);
  };
  if (!journal.Damaged().empty()) {
    // Its records cannot be trusted to name what is the run's: nothing is touched.
    note("unfinished installation left as it is: journal " + name + ": " + journal.Damaged());
    return false;
  }
  const Records& records = journal.Records();
  if (records.empty()) {
    // Ended before its first record: it did nothing, and there is no installation to count.
    if (!locked) journal.Remove();
    return false;
  }
  // Killed before its first change: with only its base recorded and no name of the run's standing
  // there, nothing is left to settle.
  const bool onlyBase = records.size() == 1;
  const Record head = records.front();
  const bool concluded = Concluded(records);
  Posix::UniqueFd base = Posix::Open(head.name, O_RDONLY | O_DIRECTORY);
  struct statx st {};
  const Identity now = base && StatAt(base.Get(), "", st) ? IdentityOf(base.Get(), "", st) : Identity{};
  if (!now.Known()) {
    // Kept: the folder may come back (a disk not mounted now). A settling recorded as done leaves
    // nothing to wait for.
    if (concluded || onlyBase) journal.Remove();
    else note("unfinished installation kept for later: " + head.name + " is not there now");
    return concluded;
  }
  // One installation at a time into a folder: a live run of this user there settles this one itself.
  std::optional<FolderLock> lock;
  if (!locked) lock.emplace(base.Get(), nullptr);
  if (lock && !lock->Held()) {
    note("unfinished installation in " + head.name + " left to the run installing there now");
    return false;
  }
  Site site{base.Get(), head.id, now.dev, KeepsNumbers(base.Get()), journal.RunId(), notes};
  std::optional<bool> forward = Decided(records);
  // The run's names decide, whatever the folder at the path is called or numbered now: while one
  // stands, that is the run's folder on the run's disk. With none standing, decided or not, the
  // run's disk may be away and another at the path (no identity of a folder tells: every ext4 root
  // is inode 2, a copy of a disk carries its numbers): the journal is kept, unless it records that
  // no name of the run's stands any more, when only the run's own files may be left.
  if (!concluded && ANameOfTheRunStanding(site, records).empty()) {
    if (onlyBase) {
      journal.Remove();
      return false;
    }
    note("unfinished installation kept for later: no name of it stands in " + head.name + " (its disk may be away)");
    return false;
  }
  if (!forward) {
    // Decided from what the disk holds once everything written to it is there, and recorded before
    // the first change, so that a settling cut short goes on the same way.
    Step("sync");
    forward = ::syncfs(base.Get()) == 0 && AllPlaced(site, records);
    Step(*forward ? "record durable" : "record undoing");
    if (!journal.Append({{*forward ? Op::kDurable : Op::kUndoing, "", "", "", {}}}, true)) {
      note("unfinished installation in " + head.name + " could not be settled yet");
      return false;
    }
  }
  const bool done = Settle(site, journal, *forward, true);
  // Its temporary files go too: its registration, if still there, is unlocked.
  RunRegistry::SweepGone(base.Get(), ".nxpart-");
  if (done && Forget(site, journal)) return true;
  note("unfinished installation in " + head.name + " could not be settled yet");
  return false;
}

// The journals this process made.
std::mutex gOwnLock;
std::set<std::string> gOwn;

bool OwnJournal(const std::string& name) {
  std::lock_guard<std::mutex> guard(gOwnLock);
  return gOwn.count(name) != 0;
}

}  // namespace

bool Settle(const Site& site, InstallJournal& journal, bool forward, bool endedRun) {
  const Records& records = journal.Records();
  bool settled = true;
  // The run's own files (its archive) go when a later start settles it; the run itself removes them.
  // Their names are not the run's: only an identity kept across a remount speaks for them.
  if (endedRun)
    for (size_t i = 0; i < records.size(); ++i) {
      if (records.OpAt(i) != Op::kOwnFile) continue;
      const Record r = records[i];
      if (FileTree::KindAt(site.fd, r.name) == FileTree::Kind::kFile && site.Proves(site.fd, r.name, r.id)) {
        Step("remove", "", r.name);
        settled &= ::unlinkat(site.fd, r.name.c_str(), 0) == 0 || errno == ENOENT;
      }
    }
  if (!Concluded(records)) {
    Folders base(site.fd);
    if (forward) {
      // The earlier items take their goes-names.
      for (size_t i = 0; i < records.size(); ++i) {
        if (records.OpAt(i) != Op::kAside) continue;
        const Record r = records[i];
        const int dir = base.At(r.folder);
        if (dir < 0 || FileTree::KindAt(dir, r.hidden) == FileTree::Kind::kNone) continue;
        Step("rename", r.folder, r.hidden);
        settled &= Posix::RenameNoReplace(dir, r.hidden, dir, GoneName(site.runId, i)) == 0;
      }
    } else {
      // Backward, in this order: every placed item of the run's away, and that recorded; then every
      // set-aside item back to its name (kept beside it as "<name> (earlier)" when its name is
      // taken). Until the record is in, no earlier item comes back: the run's items are tried again
      // by the next start.
      bool restoring = false;
      for (size_t i = records.size(); i-- > 0 && !restoring;) restoring = records.OpAt(i) == Op::kRestoring;
      if (!restoring) {
        // What it moved is on the disk before the record says so.
        if (!Unplace(site, records)) return false;
        Step("sync");
        if (::syncfs(site.fd) != 0) return false;
        Step("record restoring");
        if (!journal.Append({{Op::kRestoring, "", "", "", {}}}, true)) return false;
      }
      for (size_t i = records.size(); i-- > 0;) {
        if (records.OpAt(i) != Op::kAside) continue;
        const Record r = records[i];
        const int dir = base.At(r.folder);
        if (dir < 0 || FileTree::KindAt(dir, r.hidden) == FileTree::Kind::kNone) continue;
        Step("rename", r.folder, r.hidden);
        int error = Posix::RenameNoReplace(dir, r.hidden, dir, r.name);
        if (error == EEXIST) error = KeepInSight(dir, r, r.hidden, "its name was taken again", site.notes);
        settled &= error == 0;
      }
    }
    // Then what goes, and what the staging folders hold. With nothing of the run's left but its empty
    // staging folders, that is recorded before they go: a start that finds no name of the run's
    // and no such record keeps the journal, for the run's disk may be away.
    settled &= RemoveAllGoing(site, records);
    if (!settled || !EmptyStaging(site, records, endedRun) || !Conclude(site, journal)) return false;
  }
  return RemoveStaging(site, records, endedRun) && settled;
}

bool Concluded(const Records& records) {
  for (size_t i = records.size(); i-- > 0;)
    if (records.OpAt(i) == Op::kSettled) return true;
  return false;
}

// True when no name of the run's stands (staging: its staging folders count too); otherwise notes
// the first that does.
bool NoneStanding(const Site& site, const Records& records, bool staging) {
  const std::string standing = ANameOfTheRunStanding(site, records, staging);
  if (!standing.empty()) Note(site, "unfinished installation kept for later: " + standing + " still stands");
  return standing.empty();
}

bool Conclude(const Site& site, InstallJournal& journal) {
  if (Concluded(journal.Records())) return true;
  if (!NoneStanding(site, journal.Records(), false)) return false;
  // What the settling did is on the disk before the record says so.
  Step("sync");
  if (::syncfs(site.fd) != 0) return false;
  Step("record settled");
  return journal.Append({{Op::kSettled, "", "", "", {}}}, true);
}

bool Forget(const Site& site, InstallJournal& journal) {
  if (!Conclude(site, journal) || !NoneStanding(site, journal.Records(), true)) return false;
  Step("sync");
  if (::syncfs(site.fd) != 0) return false;
  Step("unlink journal");
  journal.Remove();
  return true;
}

void NoteOwnJournal(const std::string& name) {
  std::lock_guard<std::mutex> guard(gOwnLock);
  gOwn.insert(name);
}

int SettleEnded(int filterBase, std::vector<std::string>* notes, bool* dying) {
  int settled = 0;
  auto runs = RunRegistry::Folder();
  if (!runs) return 0;
  for (const std::string& name : InstallJournal::Names(runs->Fd())) {
    if (OwnJournal(name)) continue;
    // A journal about another folder is told by its first line, not read whole.
    Record head;
    if (filterBase >= 0 && (!InstallJournal::BaseOf(runs->Fd(), name, head) || !SameFolder(head, filterBase))) continue;
    // No bytes of a journal, and no shortage of memory while reading one, stop a start.
    try {
      InstallJournal journal = InstallJournal::TakeEnded(runs->Fd(), name);
      if (!journal.Valid()) {
        // Held by a live run: with the folder's lock ours, one of this folder's is a run that died a
        // moment ago (or a start looking at it), and is waited for.
        if (dying && filterBase >= 0) *dying = true;
        continue;
      }
      settled += SettleOne(journal, name, filterBase >= 0, notes);
    } catch (const std::bad_alloc&) {
      if (notes) notes->push_back("unfinished installation left for later: journal " + name + " did not fit in memory");
    } catch (const std::length_error&) {
      if (notes) notes->push_back("unfinished installation left for later: journal " + name + " did not fit in memory");
    }
  }
  return settled;
}

}  // namespace Staged

int StagedInstall::RecoverEnded(std::vector<std::string>* notes) {
  const int settled = Staged::SettleEnded(-1, notes);
  RunRegistry::ClearEnded();
  Staged::SweepFolderLocks();
  // Archives a killed join or copy left in the private temporary folder.
  if (auto temporary = SpecialFolder::TemporaryHeld()) {
    RunRegistry::SweepGone(temporary->Fd(), "nxjoin-");
    RunRegistry::SweepGone(temporary->Fd(), ".nxpart-");
  }
  return settled;
}
