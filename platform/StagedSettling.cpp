// Settling an installation: the run's own finish or undo, or a later start's, for a run killed at any
// instant. A settling records its decision before its first change and then acts only on what the
// run's own names prove, so that one cut short at any instant, and run again after a remount or
// not, reads the disk the same way and reaches the same end.
//
// The invariant every step keeps: while the recorded staging folder stands under its name, an item
// gone from it stands under its own name (only a placement moves an item out of it); and a hidden
// name of the run's stands only over a whole earlier item. So a tree of the run's that goes in
// parts (the staging folder, a set-aside item, a placed item that cannot go back) first takes a
// name of the run's that means only "goes", in one rename, and is removed item by item under it.
#include "StagedInstall.h"
#include "StagedSteps.h"

#include "DiskIdentity.h"
#include "FileTree.h"
#include "RunRegistry.h"
#include "SpecialFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <functional>
#include <new>
#include <set>
#include <stdexcept>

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

int KeepInSight(int dir, const Record& r, const std::string& from, const std::string& why, std::vector<std::string>* notes);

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
// 0 or the error.
int KeepInSight(int dir, const Record& r, const std::string& from, const std::string& why, std::vector<std::string>* notes) {
  Step("rename", r.folder, from);
  for (int n = 1; n < 100; ++n) {
    const std::string tail = n == 1 ? " (earlier)" : " (earlier " + std::to_string(n) + ")";
    std::string head = r.name;
    while (head.size() + tail.size() > NAME_MAX) {
      head.pop_back();
      while (!head.empty() && (static_cast<unsigned char>(head.back()) & 0xC0) == 0x80) head.pop_back();
      if (!head.empty() && static_cast<unsigned char>(head.back()) >= 0xC0) head.pop_back();
    }
    const int error = Posix::RenameNoReplace(dir, from, dir, head + tail);
    if (error == EEXIST) continue;
    if (!error && notes) notes->push_back("earlier item kept as " + Join(r.folder, head + tail) + ": " + why);
    return error;
  }
  return EEXIST;
}

// True when every staging folder of the run is gone, or goes now. An ended run's staging folder goes
// by its name alone, in case its record never reached the disk (then nothing after it did either).
bool RemoveStaging(const Site& site, const Records& records, bool endedRun) {
  std::map<std::string, size_t> names;  // name, the index of its record (or past the records)
  for (size_t i = 0; i < records.size(); ++i)
    if (records.OpAt(i) == Op::kStage) names[records[i].name] = i;
  std::vector<std::string> all;
  if (endedRun && FileTree::ListNames(site.fd, all))
    for (const std::string& name : all)
      if (RunRegistry::RunOf(name, kStagePrefix) == site.runId) names.try_emplace(name, records.size() + names.size());
  bool gone = true;
  for (const auto& [name, index] : names) {
    if (FileTree::KindAt(site.fd, name) == FileTree::Kind::kNone) continue;
    gone &= RemoveAsGoing(site.fd, "", name, GoneName(site.runId, index)) == 0;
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
  // True when r's item left the staging folder for its name and something stands there that neither
  // its identity nor its sign shows to be another's; to and from are the two folders then.
  bool Placed(const Site& site, const Record& r, int& to, int& from) {
    if (!stagingFd) return false;
    to = base.At(r.folder);
    from = staging.At(r.folder);
    return to >= 0 && from >= 0 && FileTree::KindAt(from, r.name) == FileTree::Kind::kNone &&
           FileTree::KindAt(to, r.name) != FileTree::Kind::kNone && !site.NotTheRecorded(to, r.name, r);
  }
};

// True when the plan was recorded whole and, by the run's names, every item it places left the
// staging folder and stands under its name.
bool AllPlaced(const Site& site, const Records& records) {
  const std::optional<Record> stage = StageOf(records);
  bool planned = false;
  for (size_t i = 0; i < records.size() && !planned; ++i) planned = records.OpAt(i) == Op::kPlanned;
  if (!planned || !stage || FileTree::KindAt(site.fd, stage->name) != FileTree::Kind::kFolder) return false;
  Placing placing(site, records);
  for (size_t i = 0; i < records.size(); ++i) {
    int to = -1, from = -1;
    if (records.OpAt(i) == Op::kPlace && !placing.Placed(site, records[i], to, from)) return false;
  }
  return true;
}

// The first item under a name of the run's that stands in a folder the records name, as its path in
// the base folder; "" when none does.
std::string ANameOfTheRunStanding(const Site& site, const Records& records) {
  std::string standing;
  VisitNames(site, records, [&](int, const std::string& folder, const std::string& name) {
    if (OfTheRun(name, site.runId)) standing = Join(folder, name);
    return standing.empty();
  });
  return standing;
}

void Note(const Site& site, const std::string& note) {
  if (site.notes) site.notes->push_back(note);
}

// Settles one ended run's journal, taken over: what it did, put right, and the journal gone when
// that is on the disk. filterBase is the base folder the caller holds locked, or -1. True when
// settled.
bool SettleOne(InstallJournal& journal, const std::string& name, int filterBase, std::vector<std::string>* notes) {
  const auto note = [notes, filterBase](const std::string& text) {
    if (notes && filterBase < 0) notes->push_back(text);
  };
  if (!journal.Damaged().empty()) {
    // Its records cannot be trusted to name what is the run's: nothing is touched.
    note("unfinished installation left as it is: journal " + name + ": " + journal.Damaged());
    return false;
  }
  const Records& records = journal.Records();
  if (records.empty()) {
    // Ended before its first record: it did nothing, and there is no installation to count.
    if (filterBase < 0) journal.Remove();
    return false;
  }
  const Record head = records.front();
  Posix::UniqueFd base = Posix::Open(head.name, O_RDONLY | O_DIRECTORY);
  struct statx st {};
  const Identity now = base && StatAt(base.Get(), "", st) ? IdentityOf(base.Get(), "", st) : Identity{};
  if (filterBase >= 0) {
    struct stat mine {}, theirs {};
    if (!base || ::fstat(filterBase, &mine) != 0 || ::fstat(base.Get(), &theirs) != 0 || mine.st_dev != theirs.st_dev ||
        mine.st_ino != theirs.st_ino)
      return false;
  }
  if (!now.Known()) {
    // Kept: the folder may come back (a disk not mounted now).
    note("unfinished installation kept for later: " + head.name + " is not there now");
    return false;
  }
  // The disk the run wrote to, named by what survives a remount and another port: at its path may
  // stand another disk (many share a label), or one that cannot be told.
  if (!head.hidden.empty()) {
    const std::string disk = DiskIdentity::Of(base.Get());
    if (disk != head.hidden) {
      note("unfinished installation kept for later: " + head.name +
           (disk.empty() ? " is on a disk that cannot be told from another now" : " is on another disk now"));
      return false;
    }
  }
  Site site{base.Get(), head.id, now.dev, KeepsNumbers(base.Get()), journal.RunId(), notes};
  // Where numbers are kept, a folder at its path without the run's names in it is another (an
  // empty mount point while the disk is away). Where they are not, only names can speak, and a
  // settling acts on nothing else.
  if (site.stable && Differs(now, head.id, head.id.dev, head.id.dev) && ANameOfTheRunStanding(site, records).empty()) {
    note("unfinished installation kept for later: " + head.name + " is another folder now");
    return false;
  }
  // One placing at a time in a folder: a live run placing there settles this one itself, first.
  const Posix::UniqueFd lock = filterBase >= 0 ? Posix::UniqueFd() : LockBase(base.Get(), nullptr);
  if (filterBase < 0 && !lock) {
    note("unfinished installation in " + head.name + " left to the run placing there now");
    return false;
  }
  std::optional<bool> forward = Decided(records);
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
  const bool done = Settle(site, journal.Records(), *forward, true);
  // Its temporary files go too: its registration, if still there, is unlocked.
  RunRegistry::SweepGone(base.Get(), ".nxpart-");
  if (done && Forget(site, journal)) return true;
  note("unfinished installation in " + head.name + " could not be settled yet");
  return false;
}

}  // namespace

bool Settle(const Site& site, const Records& records, bool forward, bool endedRun) {
  // What a settling cut short was removing goes first: under those names it proves nothing.
  bool settled = RemoveAllGoing(site, records);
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
  Folders base(site.fd);
  if (forward) {
    for (size_t i = 0; i < records.size(); ++i) {
      if (records.OpAt(i) != Op::kAside) continue;
      const Record r = records[i];
      const int dir = base.At(r.folder);
      if (dir < 0 || FileTree::KindAt(dir, r.hidden) == FileTree::Kind::kNone) continue;
      const std::string gone = GoneName(site.runId, i);
      const int error = RemoveAsGoing(dir, r.folder, r.hidden, gone);
      // What cannot go (another file system mounted inside) stays in sight, never hidden.
      if (error == EBUSY) settled &= KeepInSight(dir, r, gone, "it could not be removed whole", site.notes) == 0;
      else settled &= error == 0;
    }
  } else {
    // Backward, in this order: every placed item back into the staging folder, then every set-aside
    // item back to its name (kept beside it as "<name> (earlier)" when its name is taken), the
    // staging folder last.
    Placing placing(site, records);
    for (size_t i = records.size(); i-- > 0;) {
      if (records.OpAt(i) != Op::kPlace) continue;
      const Record r = records[i];
      int to = -1, from = -1;
      if (!placing.Placed(site, r, to, from)) continue;
      Step("rename", r.folder, r.name);
      if (Posix::RenameNoReplace(to, r.name, from, r.name) == 0) continue;
      // The run's own item: where it cannot go back, it goes.
      settled &= RemoveAsGoing(to, r.folder, r.name, GoneName(site.runId, i)) == 0;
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
  return RemoveStaging(site, records, endedRun) && settled;
}

bool Forget(const Site& site, InstallJournal& journal) {
  const std::string standing = ANameOfTheRunStanding(site, journal.Records());
  if (!standing.empty()) {
    Note(site, "unfinished installation kept for later: " + standing + " still stands");
    return false;
  }
  Step("sync");
  if (::syncfs(site.fd) != 0) return false;
  Step("unlink journal");
  journal.Remove();
  return true;
}

int SettleEnded(int filterBase, std::vector<std::string>* notes) {
  int settled = 0;
  auto runs = RunRegistry::Folder();
  if (!runs) return 0;
  for (const std::string& name : InstallJournal::Names(runs->Fd())) {
    // No bytes of a journal, and no shortage of memory while reading one, stop a start.
    try {
      InstallJournal journal = InstallJournal::TakeEnded(runs->Fd(), name);
      if (!journal.Valid()) continue;  // a live installation's, or settled by another start
      settled += SettleOne(journal, name, filterBase, notes);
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
  // Archives a killed join or copy left in the private temporary folder.
  if (auto temporary = SpecialFolder::TemporaryHeld()) {
    RunRegistry::SweepGone(temporary->Fd(), "nxjoin-");
    RunRegistry::SweepGone(temporary->Fd(), ".nxpart-");
  }
  return settled;
}
