#include "StagedInstall.h"

#include "FileTree.h"
#include "RunRegistry.h"
#include "SpecialFolder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

namespace {

using Op = InstallJournal::Op;
using Record = InstallJournal::Record;
using Identity = InstallJournal::Identity;
using List = InstallJournal::List;

const std::string& kStagePrefix = InstallJournal::kStagePrefix;
const std::string& kAsidePrefix = InstallJournal::kAsidePrefix;

// The kill seam: the step at which the process kills itself, and the steps so far.
std::atomic<long> gKillAt{[] {
  const char* value = std::getenv("NERETHIX_KILL_AT_STEP");
  return value ? std::strtol(value, nullptr, 10) : 0L;
}()};
std::atomic<long> gSteps{0};
// The trace seam.
std::atomic<bool> gTracing{false};
std::mutex gTraceLock;
std::function<void(const std::string&)> gTrace;

std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

void Step(const char* what, const std::string& folder = "", const std::string& name = "") {
  if (gTracing.load()) {
    std::lock_guard<std::mutex> guard(gTraceLock);
    if (gTrace) gTrace(name.empty() ? std::string(what) : std::string(what) + " " + Join(folder, name));
  }
  const long killAt = gKillAt.load();
  if (killAt > 0 && ++gSteps == killAt) ::raise(SIGKILL);
}

// Makes the folder at path and every missing folder above it (mode 0777 less the umask).
void MakeFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
    const std::string level = path.substr(0, slash);
    if (!level.empty()) ::mkdir(level.c_str(), 0777);
    if (slash == std::string::npos) break;
  }
}

// The remount seam: while it is set, identities read as on a FUSE disk mounted afresh.
struct Remount {
  std::mutex lock;
  bool active = false;
  uint64_t dev = 0;
  uint64_t next = 2;
  std::map<std::pair<uint64_t, uint64_t>, uint64_t> numbers;
};
Remount& TheRemount() {
  static Remount remount;
  return remount;
}

Identity Renumbered(const Identity& real) {
  Remount& r = TheRemount();
  std::lock_guard<std::mutex> guard(r.lock);
  if (!r.active || !real.Known()) return real;
  // Numbered in the order items are looked up, as FUSE does; no birth time.
  auto [at, added] = r.numbers.try_emplace({real.dev, real.ino}, r.next);
  if (added) ++r.next;
  return {r.dev, at->second, 0};
}

Identity IdentityOf(const struct statx& st) {
  const uint64_t birth =
      (st.stx_mask & STATX_BTIME) ? static_cast<uint64_t>(st.stx_btime.tv_sec) * 1000000000u + st.stx_btime.tv_nsec : 0;
  return Renumbered({makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino, birth});
}

// What stands at name (or, with name "", the open item dir itself), never following a link; false
// when nothing does.
bool StatAt(int dir, const std::string& name, struct statx& st) {
  const int flags = AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT | (name.empty() ? AT_EMPTY_PATH : 0);
  return ::statx(dir, name.c_str(), flags, STATX_TYPE | STATX_MODE | STATX_INO | STATX_BTIME, &st) == 0;
}

// What stands at name in the folder open at dir; unknown when nothing does.
Identity IdentityAt(int dir, const std::string& name) {
  struct statx st {};
  return StatAt(dir, name, st) ? IdentityOf(st) : Identity{};
}

// True when the file system of the folder open at fd keeps an item's number across a remount:
// FUSE, FAT, exFAT and network shares number items afresh at each mount (or by lookup).
bool KeepsNumbers(int fd) {
  {
    Remount& r = TheRemount();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.active) return false;
  }
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<uint64_t>(static_cast<uint32_t>(fs.f_type))) {
    case 0x65735546:  // FUSE (exfat-fuse, ntfs-3g, sshfs, virtiofs, ...)
    case 0x4d44:      // msdos, vfat
    case 0x2011bab0:  // exfat
    case 0x517b:      // smb
    case 0xfe534d42:  // smb2
    case 0xff534d42:  // cifs
    case 0x01021997:  // 9p
    case 0x786f4256:  // vboxsf
      return false;
    default:
      return true;
  }
}

// True when identity `there`, read now, shows an item other than `recorded`: another inode number,
// or the same number with another birth time (used again). Without birth times the device must be
// the one recorded, or the base folder's new number for its recorded one (`then` to `now`).
bool Differs(const Identity& there, const Identity& recorded, uint64_t thenDev, uint64_t nowDev) {
  if (there.ino != recorded.ino) return true;
  if (there.birth && recorded.birth) return there.birth != recorded.birth;
  return !(there.dev == recorded.dev || (recorded.dev == thenDev && there.dev == nowDev));
}

// Folders of one tree opened beneath its top by relative path, each once.
class Folders {
public:
  explicit Folders(int top) : fTop(top) {}
  int At(const std::string& folder) {
    auto found = fOpen.find(folder);
    if (found == fOpen.end()) found = fOpen.emplace(folder, fTop < 0 ? Posix::UniqueFd() : FileTree::OpenBeneath(fTop, folder)).first;
    return found->second.Get();
  }

private:
  int fTop;
  std::map<std::string, Posix::UniqueFd> fOpen;
};

// The base folder a settling works in. What is the run's is known by the names it drew (its staging
// folder, its hidden names), which carry its id; an identity can only show that an item at a
// visible name is not the run's, and only where the file system keeps its numbers. Its device number
// may differ from the one the records were written with (a disk plugged in elsewhere).
struct Site {
  int fd;
  Identity then;
  uint64_t now;
  bool stable;
  std::vector<std::string>* notes;

  // True when what stands at name in the folder open at dir is, by its identity, not the item the
  // record names.
  bool NotTheRecorded(int dir, const std::string& name, const Identity& id) const {
    if (!stable || !id.Known()) return false;
    const Identity there = IdentityAt(dir, name);
    return there.Known() && Differs(there, id, then.dev, now);
  }
  // True when what stands at name is, by its identity, the item the record names: only where the
  // file system keeps its numbers and births, for an item no name of the run's can speak for.
  bool Proves(int dir, const std::string& name, const Identity& id) const {
    if (!stable || !id.Known() || !id.birth) return false;
    const Identity there = IdentityAt(dir, name);
    return there.Known() && !Differs(there, id, then.dev, now);
  }
};

// Moves the item that r sets aside to its hidden name, and back at once when what moved is not the
// item recorded (swapped since it was looked at). 0, ENOENT when nothing stands there, or the error.
int MoveAside(int dir, const Record& r) {
  Step("rename", r.folder, r.name);
  const int error = Posix::RenameNoReplace(dir, r.name, dir, r.hidden);
  if (error != 0) return error;
  if (IdentityAt(dir, r.hidden) == r.id) return 0;
  Posix::RenameNoReplace(dir, r.hidden, dir, r.name);
  return EBUSY;
}

// Keeps the earlier item set aside as r in sight under "<name> (earlier)", then "(earlier 2)" and
// on, the name cut at a character boundary to leave room; why goes to the notes. 0 or the error.
int KeepInSight(int dir, const Record& r, const std::string& why, std::vector<std::string>* notes) {
  Step("rename", r.folder, r.hidden);
  for (int n = 1; n < 100; ++n) {
    const std::string tail = n == 1 ? " (earlier)" : " (earlier " + std::to_string(n) + ")";
    std::string head = r.name;
    while (head.size() + tail.size() > NAME_MAX) {
      head.pop_back();
      while (!head.empty() && (static_cast<unsigned char>(head.back()) & 0xC0) == 0x80) head.pop_back();
      if (!head.empty() && static_cast<unsigned char>(head.back()) >= 0xC0) head.pop_back();
    }
    const int error = Posix::RenameNoReplace(dir, r.hidden, dir, head + tail);
    if (error == EEXIST) continue;
    if (!error && notes) notes->push_back("earlier item kept as " + Join(r.folder, head + tail) + ": " + why);
    return error;
  }
  return EEXIST;
}

// The staging folder's record: the last one counts.
std::optional<Record> StageOf(const List& records) {
  for (size_t i = records.size(); i-- > 0;)
    if (records.OpAt(i) == Op::kStage) return records[i];
  return std::nullopt;
}

// True when every staging folder the records name is gone, or goes now: its name is the run's. An
// ended run's staging folder goes by its name alone, in case its record never reached the disk
// (then nothing after it did either).
bool RemoveStaging(const Site& site, const List& records, const std::string& endedRun) {
  std::set<std::string> names;
  for (const Record& r : records)
    if (r.op == Op::kStage) names.insert(r.name);
  std::vector<std::string> all;
  if (!endedRun.empty() && FileTree::ListNames(site.fd, all))
    for (const std::string& name : all)
      if (RunRegistry::RunOf(name, kStagePrefix) == endedRun) names.insert(name);
  bool gone = true;
  for (const std::string& name : names) {
    if (FileTree::KindAt(site.fd, name) == FileTree::Kind::kNone) continue;
    Step("remove", "", name);
    gone &= FileTree::RemoveTreeAt(site.fd, name);
  }
  return gone;
}

// The item a placement moves, in the staging folder's tree, and where it takes its name: the run's
// names tell how far it went. While the staging folder stands, an item gone from it stands under its
// name (nothing else moves an item out of it); one still in it was never placed, or is back.
struct Placing {
  Folders base, staging;
  Posix::UniqueFd stagingFd;
  Placing(const Site& site, const List& records) : base(site.fd), staging(-1) {
    if (const std::optional<Record> stage = StageOf(records))
      stagingFd = Posix::OpenAt(site.fd, stage->name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    staging = Folders(stagingFd.Get());
  }
  // True when r's item left the staging folder for its name and something stands there that its
  // identity does not show to be another's; to and from are the two folders then.
  bool Placed(const Site& site, const Record& r, int& to, int& from) {
    to = base.At(r.folder);
    from = staging.At(r.folder);
    return to >= 0 && from >= 0 && FileTree::KindAt(from, r.name) == FileTree::Kind::kNone &&
           FileTree::KindAt(to, r.name) != FileTree::Kind::kNone && !site.NotTheRecorded(to, r.name, r.id);
  }
};

// Puts the base folder in the state the records lead to, deciding from the run's names alone, so
// that a settling run again at any instant, after a remount or not, reads the disk the same way.
// Forward: the new installation stands, so every set-aside item and the staging folder go. Backward,
// in this order: every placed item back into the staging folder, then every set-aside item back to
// its name (kept beside it as "<name> (earlier)" when its name is taken), the staging folder last.
// An item at a visible name that an identity shows to be another's is left alone. endedRun is the
// run's id when a later start settles it, "" for the run itself. True when nothing of the run is
// left out of place.
bool Settle(const Site& site, const List& records, bool forward, const std::string& endedRun = "") {
  bool settled = true;
  // The run's own files (its archive) go when a later start settles it; the run itself removes them.
  // Their names are not the run's: only an identity kept across a remount speaks for them.
  if (!endedRun.empty())
    for (const Record& r : records)
      if (r.op == Op::kOwnFile && FileTree::KindAt(site.fd, r.name) == FileTree::Kind::kFile && site.Proves(site.fd, r.name, r.id)) {
        Step("remove", "", r.name);
        settled &= ::unlinkat(site.fd, r.name.c_str(), 0) == 0 || errno == ENOENT;
      }
  Folders base(site.fd);
  if (forward) {
    for (const Record& r : records) {
      if (r.op != Op::kAside) continue;
      const int dir = base.At(r.folder);
      if (dir < 0 || FileTree::KindAt(dir, r.hidden) == FileTree::Kind::kNone) continue;
      Step("remove", r.folder, r.hidden);
      // What cannot go (another file system mounted inside) stays in sight, never hidden.
      if (!FileTree::RemoveTreeAt(dir, r.hidden))
        settled &= KeepInSight(dir, r, "it could not be removed whole", site.notes) == 0;
    }
  } else {
    Placing placing(site, records);
    for (size_t i = records.size(); i-- > 0;) {
      const Record r = records[i];
      int to = -1, from = -1;
      if (r.op != Op::kPlace || !placing.Placed(site, r, to, from)) continue;
      Step("rename", r.folder, r.name);
      if (Posix::RenameNoReplace(to, r.name, from, r.name) == 0) continue;
      // The run's own item: where it cannot go back, it goes.
      Step("remove", r.folder, r.name);
      settled &= FileTree::RemoveTreeAt(to, r.name);
    }
    for (size_t i = records.size(); i-- > 0;) {
      const Record r = records[i];
      if (r.op != Op::kAside) continue;
      const int dir = base.At(r.folder);
      if (dir < 0 || FileTree::KindAt(dir, r.hidden) == FileTree::Kind::kNone) continue;
      Step("rename", r.folder, r.hidden);
      int error = Posix::RenameNoReplace(dir, r.hidden, dir, r.name);
      if (error == EEXIST) error = KeepInSight(dir, r, "its name was taken again", site.notes);
      settled &= error == 0;
    }
  }
  return RemoveStaging(site, records, endedRun) && settled;
}

// True when the plan was recorded whole and, by the run's names, every item it places left the
// staging folder and stands under its name.
bool AllPlaced(const Site& site, const List& records) {
  const std::optional<Record> stage = StageOf(records);
  bool planned = false;
  for (const Record& r : records) planned |= r.op == Op::kPlanned;
  if (!planned || !stage || FileTree::KindAt(site.fd, stage->name) != FileTree::Kind::kFolder) return false;
  Placing placing(site, records);
  for (const Record& r : records) {
    int to = -1, from = -1;
    if (r.op == Op::kPlace && !placing.Placed(site, r, to, from)) return false;
  }
  return true;
}

// The settling's direction when one was recorded: true forward, false back.
std::optional<bool> Decided(const List& records) {
  for (const Record& r : records) {
    if (r.op == Op::kDurable) return true;
    if (r.op == Op::kUndoing) return false;
  }
  return std::nullopt;
}

// True when the folder open at site holds a staging folder or a set-aside item of the records: the
// names carry the run's id, so it is the records' base folder whatever its identity says now.
bool HoldsTheRunsNames(const Site& site, const List& records) {
  Folders base(site.fd);
  for (const Record& r : records) {
    if (r.op == Op::kStage && FileTree::KindAt(site.fd, r.name) != FileTree::Kind::kNone) return true;
    if (r.op != Op::kAside) continue;
    const int dir = base.At(r.folder);
    if (dir >= 0 && FileTree::KindAt(dir, r.hidden) != FileTree::Kind::kNone) return true;
  }
  return false;
}

// The first item under a name of the run's (a staging folder, a hidden name) that stands in a folder
// the records name, as its path in the base folder; "" when none does.
std::string ANameOfTheRunStanding(int baseFd, const List& records, const std::string& runId) {
  std::set<std::string> folders{""};
  for (const Record& r : records)
    if (r.op == Op::kAside) folders.insert(r.folder);
  Folders base(baseFd);
  std::vector<std::string> names;
  for (const std::string& folder : folders) {
    const int dir = base.At(folder);
    names.clear();
    if (dir < 0 || !FileTree::ListNames(dir, names)) continue;
    for (const std::string& name : names)
      if (RunRegistry::RunOf(name, kAsidePrefix) == runId || RunRegistry::RunOf(name, kStagePrefix) == runId)
        return Join(folder, name);
  }
  return "";
}

// Removes the journal once what its settling did is on the base folder's disk and no item under a
// name of its run's stands; false when either cannot be made sure of, and the journal stays for a
// later start.
bool Forget(int baseFd, InstallJournal& journal, std::vector<std::string>* notes) {
  const std::string standing = ANameOfTheRunStanding(baseFd, journal.Records(), journal.RunId());
  if (!standing.empty()) {
    if (notes) notes->push_back("unfinished installation kept for later: " + standing + " still stands");
    return false;
  }
  Step("sync");
  if (::syncfs(baseFd) != 0) return false;
  Step("unlink journal");
  journal.Remove();
  return true;
}

// Walks the staging folder against the base folder: a folder in both merges level by level, any
// other item of a new item's name is set aside, then the new item placed.
bool Plan(int fromDir, int toDir, const std::string& folder, std::vector<Record>& plan) {
  std::vector<std::string> names;
  if (!FileTree::ListNames(fromDir, names)) return false;
  for (const std::string& name : names) {
    struct statx from {}, to {};
    if (!StatAt(fromDir, name, from)) return false;
    const bool earlier = StatAt(toDir, name, to);
    if (earlier && S_ISDIR(from.stx_mode) && S_ISDIR(to.stx_mode)) {
      Posix::UniqueFd in = FileTree::OpenBeneath(fromDir, name);
      Posix::UniqueFd out = FileTree::OpenBeneath(toDir, name);
      if (!in || !out || !Plan(in.Get(), out.Get(), Join(folder, name), plan)) return false;
      continue;
    }
    if (earlier) plan.push_back({Op::kAside, folder, name, RunRegistry::UniqueName(kAsidePrefix), IdentityOf(to)});
    plan.push_back({Op::kPlace, folder, name, "", IdentityOf(from)});
  }
  return true;
}

// Committed installations whose earlier items are being removed, and those whose earlier items are
// gone: their journals stay until the run has removed its archive, so that a kill before then
// leaves the archive to a later start.
struct Finished {
  Posix::UniqueFd base;
  InstallJournal journal;
};
std::mutex gFinishingLock;
std::vector<std::thread> gFinishing;
std::vector<Finished> gFinished;

}  // namespace

StagedInstall::StagedInstall(const std::string& baseFolder) : fBasePath(baseFolder) {
  if (fBasePath.empty() || fBasePath[0] != '/') return;
  if (fBasePath.back() != '/') fBasePath += '/';
  fBase = Posix::Open(fBasePath, O_RDONLY | O_DIRECTORY);
  if (!fBase && errno == ENOENT) {
    MakeFolders(fBasePath.substr(0, fBasePath.size() - 1));
    fBase = Posix::Open(fBasePath, O_RDONLY | O_DIRECTORY);
  }
  if (!fBase) return;
  fBaseId = IdentityAt(fBase.Get(), "");
  fStable = KeepsNumbers(fBase.Get());
  if (!fBaseId.Known()) return;
  fJournal = InstallJournal(fBasePath, fBaseId);
  if (!fJournal.Valid()) return;
  // Its name is on the disk before the folder is: a later start knows the folder by that name.
  fStagingName = RunRegistry::MakeNew(kStagePrefix, [this](const std::string& name) {
    if (!fJournal.Append({{Op::kStage, "", name, "", {}}}, true)) return errno ? errno : EIO;
    return ::mkdirat(fBase.Get(), name.c_str(), 0700) == 0 ? 0 : errno;
  });
  if (fStagingName.empty()) return;
  fStaging = Posix::OpenAt(fBase.Get(), fStagingName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
}

StagedInstall::~StagedInstall() {
  if (!fCommitted) Undo();
}

bool StagedInstall::SetAside(const std::string& name) {
  if (!Ready() || !Posix::IsSingleName(name)) return false;
  const Record aside{Op::kAside, "", name, RunRegistry::UniqueName(kAsidePrefix), IdentityAt(fBase.Get(), name)};
  // Synced: a power cut must not leave the earlier installation hidden without its record.
  return aside.id.Known() && fJournal.Append({aside}, true) && MoveAside(fBase.Get(), aside) == 0;
}

bool StagedInstall::FreeName(const std::string& name) {
  // A file of ours may take a visible name only where a later start can tell it from the user's:
  // where numbers and birth times are kept (ClaimFile).
  if (!Ready() || !fStable || !fBaseId.birth || !Posix::IsSingleName(name)) return false;
  const Identity there = IdentityAt(fBase.Get(), name);
  if (!there.Known()) return true;
  for (const Record& r : fJournal.Records())
    if (r.op == Op::kOwnFile && r.name == name && r.id == there && FileTree::KindAt(fBase.Get(), name) == FileTree::Kind::kFile)
      return ::unlinkat(fBase.Get(), name.c_str(), 0) == 0;
  return false;
}

bool StagedInstall::ClaimFile(const std::string& name, int fd) {
  const Identity id = IdentityAt(fd, "");
  return Ready() && fStable && Posix::IsSingleName(name) && id.Known() && id.birth &&
         fJournal.Append({{Op::kOwnFile, "", name, "", id}}, true);
}

bool StagedInstall::Commit() {
  if (!Ready()) return false;
  std::vector<Record> plan;
  if (!Plan(fStaging.Get(), fBase.Get(), "", plan)) return false;
  plan.push_back({Op::kPlanned, "", "", "", {}});
  // The whole plan is on the disk before its first step: one sync for any number of items.
  if (!fJournal.Append(plan, true)) return false;
  Folders base(fBase.Get()), staging(fStaging.Get());
  for (const Record& r : plan) {
    if (r.op == Op::kPlanned) break;
    const int to = base.At(r.folder);
    if (to < 0) return false;
    if (r.op == Op::kAside) {
      // An item gone meanwhile needs no setting aside; anything else in the way fails the run.
      const int error = MoveAside(to, r);
      if (error != 0 && error != ENOENT) return false;
    } else {
      const int from = staging.At(r.folder);
      Step("rename", r.folder, r.name);
      if (from < 0 || Posix::RenameNoReplace(from, r.name, to, r.name) != 0) return false;
    }
  }
  fCommitted = true;
  fStaging.Reset();
  // The earlier items go only once the new installation is on the disk; the user need not wait.
  std::lock_guard<std::mutex> guard(gFinishingLock);
  gFinishing.emplace_back([base = std::move(fBase), id = fBaseId, stable = fStable, journal = std::move(fJournal)]() mutable {
    Step("sync");
    if (::syncfs(base.Get()) != 0) return;
    Step("record durable");
    if (!journal.Append({{Op::kDurable, "", "", "", {}}}, true)) return;
    if (!Settle({base.Get(), id, id.dev, stable, nullptr}, journal.Records(), true)) return;
    std::lock_guard<std::mutex> guard(gFinishingLock);
    gFinished.push_back({std::move(base), std::move(journal)});
  });
  return true;
}

void StagedInstall::KillAtStep(long n) {
  gSteps = 0;
  gKillAt = n;
}

StagedInstall::ScopedTrace::ScopedTrace(std::function<void(const std::string&)> trace) {
  std::lock_guard<std::mutex> guard(gTraceLock);
  fPrevious = std::exchange(gTrace, std::move(trace));
  gTracing = static_cast<bool>(gTrace);
}

StagedInstall::ScopedTrace::~ScopedTrace() {
  std::lock_guard<std::mutex> guard(gTraceLock);
  gTrace = std::move(fPrevious);
  gTracing = static_cast<bool>(gTrace);
}

StagedInstall::ScopedRemount::ScopedRemount() {
  static std::atomic<uint64_t> mounts{0};
  Remount& r = TheRemount();
  std::lock_guard<std::mutex> guard(r.lock);
  r.active = true;
  r.dev = makedev(0, 0x4000 + (++mounts & 0xff));
  r.next = 2;
  r.numbers.clear();
}

StagedInstall::ScopedRemount::~ScopedRemount() {
  Remount& r = TheRemount();
  std::lock_guard<std::mutex> guard(r.lock);
  r.active = false;
  r.numbers.clear();
}

void StagedInstall::WaitForFinishing() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> guard(gFinishingLock);
    threads.swap(gFinishing);
  }
  for (std::thread& t : threads) t.join();
  std::vector<Finished> finished;
  {
    std::lock_guard<std::mutex> guard(gFinishingLock);
    finished.swap(gFinished);
  }
  for (Finished& f : finished) Forget(f.base.Get(), f.journal, nullptr);
}

bool StagedInstall::Undo() {
  if (!fBase || !fJournal.Valid()) return false;
  fStaging.Reset();
  // Recorded first, so that a later start goes on backward whatever it finds. Should the record not
  // go in, such a start decides from the disk, where an undo under way already shows.
  Step("record undoing");
  fJournal.Append({{Op::kUndoing, "", "", "", {}}}, true);
  // A journal whose run left something out of place stays for the next start.
  return Settle({fBase.Get(), fBaseId, fBaseId.dev, fStable, nullptr}, fJournal.Records(), false) &&
         Forget(fBase.Get(), fJournal, nullptr);
}

int StagedInstall::RecoverEnded(std::vector<std::string>* notes) {
  int settled = 0;
  if (auto runs = RunRegistry::Folder()) {
    for (const std::string& name : InstallJournal::Names(runs->Fd())) {
      InstallJournal journal = InstallJournal::TakeEnded(runs->Fd(), name);
      if (!journal.Valid()) continue;  // a live installation's, or settled by another start
      if (!journal.Damaged().empty()) {
        // Its records cannot be trusted to name what is the run's: nothing is touched.
        if (notes) notes->push_back("unfinished installation left as it is: journal " + name + ": " + journal.Damaged());
        continue;
      }
      if (journal.Records().empty()) {
        journal.Remove();  // ended before its first record: it did nothing
        continue;
      }
      const Record head = journal.Records().front();
      Posix::UniqueFd base = Posix::Open(head.name, O_RDONLY | O_DIRECTORY);
      const Identity now = base ? IdentityAt(base.Get(), "") : Identity{};
      if (!now.Known()) {
        // Kept: the folder may come back (a disk not mounted now).
        if (notes) notes->push_back("unfinished installation kept for later: " + head.name + " is not there now");
        continue;
      }
      const Site site{base.Get(), head.id, now.dev, KeepsNumbers(base.Get()), notes};
      // Where numbers are kept, a folder at its path without the run's names in it is another
      // (an empty mount point while the disk is away). Where they are not, only names can speak,
      // and a settling acts on nothing else.
      if (site.stable && Differs(now, head.id, head.id.dev, head.id.dev) && !HoldsTheRunsNames(site, journal.Records())) {
        if (notes) notes->push_back("unfinished installation kept for later: " + head.name + " is another folder now");
        continue;
      }
      std::optional<bool> forward = Decided(journal.Records());
      if (!forward) {
        // Decided from what the disk holds once everything written to it is there, and recorded
        // before the first change, so that a settling cut short goes on the same way.
        Step("sync");
        forward = ::syncfs(base.Get()) == 0 && AllPlaced(site, journal.Records());
        Step(*forward ? "record durable" : "record undoing");
        if (!journal.Append({{*forward ? Op::kDurable : Op::kUndoing, "", "", "", {}}}, true)) {
          if (notes) notes->push_back("unfinished installation in " + head.name + " could not be settled yet");
          continue;
        }
      }
      const bool done = Settle(site, journal.Records(), *forward, journal.RunId());
      // Its temporary files go too: its registration, if still there, is unlocked.
      RunRegistry::SweepGone(base.Get(), ".nxpart-");
      if (done && Forget(base.Get(), journal, notes)) {
        ++settled;
      } else if (notes) {
        notes->push_back("unfinished installation in " + head.name + " could not be settled yet");
      }
    }
  }
  RunRegistry::ClearEnded();
  // Archives a killed join or copy left in the private temporary folder.
  if (auto temporary = SpecialFolder::TemporaryHeld()) {
    RunRegistry::SweepGone(temporary->Fd(), "nxjoin-");
    RunRegistry::SweepGone(temporary->Fd(), ".nxpart-");
  }
  return settled;
}
