#include "StagedInstall.h"

#include "FileTree.h"
#include "RunRegistry.h"
#include "SpecialFolder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace {

using Op = InstallJournal::Op;
using Record = InstallJournal::Record;
using Identity = InstallJournal::Identity;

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

Identity IdentityOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// What stands at name, never following a link; unknown when nothing does.
Identity IdentityAt(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? IdentityOf(st) : Identity{};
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

// The base folder a settling works in. Its device number may differ from the one the records were
// written with (a disk plugged in elsewhere): an item recorded on the old number is then looked for
// on the new one, by its inode.
struct Site {
  int fd;
  Identity then;
  dev_t now;
  std::vector<std::string>* notes;

  // True when what stands at name in the folder open at dir is the item the record names.
  bool Is(int dir, const std::string& name, const Identity& id) const {
    const Identity there = IdentityAt(dir, name);
    return id.Known() && there.ino == id.ino && (there.dev == id.dev || (id.dev == then.dev && there.dev == now));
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

// The staging folder's record: the last one counts, with its identity once it was made.
const Record* StageOf(const std::vector<Record>& records) {
  const Record* stage = nullptr;
  for (const Record& r : records)
    if (r.op == Op::kStage) stage = &r;
  return stage;
}

// True when the staging folder the records name is gone, or goes now: with its identity recorded,
// when it is that folder; made but not yet recorded, only while it is still empty.
bool RemoveStaging(const Site& site, const std::vector<Record>& records) {
  const Record* stage = StageOf(records);
  if (!stage || FileTree::KindAt(site.fd, stage->name) != FileTree::Kind::kFolder) return true;
  if (!stage->id.Known()) {
    Step("remove", "", stage->name);
    ::unlinkat(site.fd, stage->name.c_str(), AT_REMOVEDIR);
    return true;
  }
  if (!site.Is(site.fd, stage->name, stage->id)) return true;
  Step("remove", "", stage->name);
  return FileTree::RemoveTreeAt(site.fd, stage->name);
}

// Puts the base folder in the state the records lead to. Forward: the new installation stands, so
// the earlier items set aside and the staging folder go. Backward: every item placed goes back
// into the staging folder (or goes, when it cannot), every item set aside returns to its name, then
// the staging folder goes. Only an item whose identity matches its record is moved or removed, so
// that a record whose step never happened, or a settling run again, changes nothing that is not
// the run's. True when nothing of the run is left out of place.
bool Settle(const Site& site, const std::vector<Record>& records, bool forward, bool recovering) {
  bool settled = true;
  // The run's own files (its archive) go when a later start settles it; the run itself removes them.
  if (recovering)
    for (const Record& r : records)
      if (r.op == Op::kOwnFile && FileTree::KindAt(site.fd, r.name) == FileTree::Kind::kFile && site.Is(site.fd, r.name, r.id)) {
        Step("remove", "", r.name);
        settled &= ::unlinkat(site.fd, r.name.c_str(), 0) == 0 || errno == ENOENT;
      }
  Folders base(site.fd);
  if (forward) {
    for (const Record& r : records) {
      if (r.op != Op::kAside) continue;
      const int dir = base.At(r.folder);
      if (dir < 0 || !site.Is(dir, r.hidden, r.id)) continue;
      Step("remove", r.folder, r.hidden);
      // What cannot go (another file system mounted inside) stays in sight, never hidden.
      if (!FileTree::RemoveTreeAt(dir, r.hidden))
        settled &= KeepInSight(dir, r, "it could not be removed whole", site.notes) == 0;
    }
  } else {
    const Record* stage = StageOf(records);
    Posix::UniqueFd stagingFd = stage ? Posix::OpenAt(site.fd, stage->name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW)
                                      : Posix::UniqueFd();
    Folders staging(stagingFd.Get());
    for (auto r = records.rbegin(); r != records.rend(); ++r) {
      if (r->op == Op::kPlace) {
        const int to = base.At(r->folder);
        if (to < 0 || !site.Is(to, r->name, r->id)) continue;  // never placed, or back already
        const int from = staging.At(r->folder);
        Step("rename", r->folder, r->name);
        if (from >= 0 && Posix::RenameNoReplace(to, r->name, from, r->name) == 0) continue;
        // The run's own item, by its identity: where it cannot go back, it goes.
        Step("remove", r->folder, r->name);
        settled &= FileTree::RemoveTreeAt(to, r->name);
      } else if (r->op == Op::kAside) {
        const int dir = base.At(r->folder);
        if (dir < 0 || !site.Is(dir, r->hidden, r->id)) continue;
        Step("rename", r->folder, r->hidden);
        int error = Posix::RenameNoReplace(dir, r->hidden, dir, r->name);
        if (error == EEXIST) error = KeepInSight(dir, *r, "its name was taken again", site.notes);
        settled &= error == 0;
      }
    }
  }
  return RemoveStaging(site, records) && settled;
}

// True when the plan was recorded whole and every item it places stands under its name.
bool AllPlaced(const Site& site, const std::vector<Record>& records) {
  bool planned = false;
  Folders base(site.fd);
  for (const Record& r : records) {
    planned |= r.op == Op::kPlanned;
    if (r.op != Op::kPlace) continue;
    const int dir = base.At(r.folder);
    if (dir < 0 || !site.Is(dir, r.name, r.id)) return false;
  }
  return planned;
}

// The settling's direction when one was recorded: true forward, false back.
std::optional<bool> Decided(const std::vector<Record>& records) {
  for (const Record& r : records) {
    if (r.op == Op::kDurable) return true;
    if (r.op == Op::kUndoing) return false;
  }
  return std::nullopt;
}

// True when the folder open at site holds a staging folder or a set-aside item of the records: the
// names carry the run's id, so it is the records' base folder whatever its device number says now.
bool HoldsTheRunsNames(const Site& site, const std::vector<Record>& records) {
  Folders base(site.fd);
  for (const Record& r : records) {
    if (r.op == Op::kStage && FileTree::KindAt(site.fd, r.name) == FileTree::Kind::kFolder) return true;
    if (r.op != Op::kAside) continue;
    const int dir = base.At(r.folder);
    if (dir >= 0 && FileTree::KindAt(dir, r.hidden) != FileTree::Kind::kNone) return true;
  }
  return false;
}

// Removes the journal once what its settling did is on the base folder's disk; false when that
// cannot be made sure of, and the journal stays for a later start, which will find nothing to do.
bool Forget(int baseFd, InstallJournal& journal) {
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
    struct stat from {}, to {};
    if (::fstatat(fromDir, name.c_str(), &from, AT_SYMLINK_NOFOLLOW) != 0) return false;
    const bool earlier = ::fstatat(toDir, name.c_str(), &to, AT_SYMLINK_NOFOLLOW) == 0;
    if (earlier && S_ISDIR(from.st_mode) && S_ISDIR(to.st_mode)) {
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
  struct stat st {};
  if (!fBase || ::fstat(fBase.Get(), &st) != 0) return;
  fBaseId = IdentityOf(st);
  fJournal = InstallJournal(fBasePath, fBaseId);
  if (!fJournal.Valid()) return;
  // Its name is recorded before it is made (a settling then removes it only while it is empty),
  // its identity once it is there.
  fStagingName = RunRegistry::MakeNew(kStagePrefix, [this](const std::string& name) {
    if (!fJournal.Append({{Op::kStage, "", name, "", {}}})) return errno ? errno : EIO;
    return ::mkdirat(fBase.Get(), name.c_str(), 0700) == 0 ? 0 : errno;
  });
  if (fStagingName.empty()) return;
  Posix::UniqueFd staging = Posix::OpenAt(fBase.Get(), fStagingName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (staging && ::fstat(staging.Get(), &st) == 0 && fJournal.Append({{Op::kStage, "", fStagingName, "", IdentityOf(st)}}, true))
    fStaging = std::move(staging);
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
  return Ready() && Posix::IsSingleName(name) && FileTree::DeleteItemAt(fBase.Get(), name);
}

bool StagedInstall::ClaimFile(const std::string& name, int fd) {
  struct stat st {};
  return Ready() && Posix::IsSingleName(name) && ::fstat(fd, &st) == 0 &&
         fJournal.Append({{Op::kOwnFile, "", name, "", IdentityOf(st)}}, true);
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
  gFinishing.emplace_back([base = std::move(fBase), id = fBaseId, journal = std::move(fJournal)]() mutable {
    Step("sync");
    if (::syncfs(base.Get()) != 0) return;
    Step("record durable");
    if (!journal.Append({{Op::kDurable, "", "", "", {}}}, true)) return;
    if (!Settle({base.Get(), id, id.dev, nullptr}, journal.Records(), true, false)) return;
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
  for (Finished& f : finished) Forget(f.base.Get(), f.journal);
}

bool StagedInstall::Undo() {
  if (!fBase || !fJournal.Valid()) return false;
  fStaging.Reset();
  // Recorded first, so that a later start goes on backward whatever it finds. Should the record not
  // go in, such a start decides from the disk, where an undo under way already shows.
  Step("record undoing");
  fJournal.Append({{Op::kUndoing, "", "", "", {}}}, true);
  // A journal whose run left something out of place stays for the next start.
  return Settle({fBase.Get(), fBaseId, fBaseId.dev, nullptr}, fJournal.Records(), false, false) &&
         Forget(fBase.Get(), fJournal);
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
      struct stat st {};
      if (!base || ::fstat(base.Get(), &st) != 0) {
        // Kept: the folder may come back (a disk not mounted now).
        if (notes) notes->push_back("unfinished installation kept for later: " + head.name + " is not there now");
        continue;
      }
      const Site site{base.Get(), head.id, st.st_dev, notes};
      if (IdentityOf(st) != head.id && !HoldsTheRunsNames(site, journal.Records())) {
        // Another folder at its path is not the one the records speak of.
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
      const bool done = Settle(site, journal.Records(), *forward, true);
      // Its temporary files go too: its registration, if still there, is unlocked.
      RunRegistry::SweepGone(base.Get(), ".nxpart-");
      if (done && Forget(base.Get(), journal)) {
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
