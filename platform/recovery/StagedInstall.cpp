// Placing an installation: the staging folder made and filled, the earlier items set aside and the
// new ones placed, each recorded in the journal before it is done; the settling that finishes or
// undoes it is in StagedSettling.cpp, what it reads as proof in StagedProofs.cpp.
#include "StagedInstall.h"
#include "StagedSteps.h"

#include "FileTree.h"
#include "RunRegistry.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace Staged {

const std::string kGonePrefix = ".nxgone-";

namespace {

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

}  // namespace

std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

void Step(const char* what, const std::string& folder, const std::string& name) {
  if (gTracing.load()) {
    std::lock_guard<std::mutex> guard(gTraceLock);
    if (gTrace) gTrace(name.empty() ? std::string(what) : std::string(what) + " " + Join(folder, name));
  }
  const long killAt = gKillAt.load();
  if (killAt > 0 && ++gSteps == killAt) ::raise(SIGKILL);
}

int Folders::At(const std::string& folder) {
  auto found = fOpen.find(folder);
  if (found == fOpen.end()) found = fOpen.emplace(folder, fTop < 0 ? Posix::UniqueFd() : FileTree::OpenBeneath(fTop, folder)).first;
  return found->second.Get();
}

std::optional<Record> StageOf(const Records& records) {
  for (size_t i = records.size(); i-- > 0;)
    if (records.OpAt(i) == Op::kStage) return records[i];
  return std::nullopt;
}

std::optional<bool> Decided(const Records& records) {
  for (size_t i = 0; i < records.size(); ++i) {
    if (records.OpAt(i) == Op::kDurable) return true;
    if (records.OpAt(i) == Op::kUndoing) return false;
  }
  return std::nullopt;
}

namespace {

// Makes the folder at path and every missing folder above it (mode 0777 less the umask).
void MakeFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
    const std::string level = path.substr(0, slash);
    if (!level.empty()) ::mkdir(level.c_str(), 0777);
    if (slash == std::string::npos) break;
  }
}

// The record of an item at folder/name (read as st) with what proves it the run's later: its
// identity, its sign and, where numbers do not last, the sum of its bytes. False when the sum
// cannot be read.
bool Recorded(Op op, int dir, const std::string& folder, const std::string& name, const struct statx& st, bool sums,
              std::vector<Record>& plan) {
  Record r{op, folder, name, "", IdentityOf(dir, name, st)};
  r.sign = SignOf(st);
  if (sums && (r.sign.kind == 1 || r.sign.kind == 3) && !(r.sign.sum = SumAt(dir, name, st))) return false;
  plan.push_back(std::move(r));
  return true;
}

// Records every item inside a placed folder, open at dir: a folder's items before those of the
// folders in it, so that read backward each folder's items come before the folder.
bool Hold(int dir, const std::string& folder, bool sums, std::vector<Record>& plan) {
  std::vector<std::string> names, folders;
  if (!FileTree::ListNames(dir, names)) return false;
  for (const std::string& name : names) {
    struct statx st {};
    if (!StatAt(dir, name, st) || !Recorded(Op::kHeld, dir, folder, name, st, sums, plan)) return false;
    if (S_ISDIR(st.stx_mode)) folders.push_back(name);
  }
  for (const std::string& name : folders) {
    const Posix::UniqueFd in = FileTree::OpenBeneath(dir, name);
    if (!in || !Hold(in.Get(), Join(folder, name), sums, plan)) return false;
  }
  return true;
}

// Walks the staging folder against the base folder: a folder in both merges level by level, any
// other item of a new item's name is set aside (named by asideName), then the new item placed, with
// everything it holds.
bool Plan(int fromDir, int toDir, const std::string& folder, bool sums, const std::function<std::string()>& asideName,
          std::vector<Record>& plan) {
  std::vector<std::string> names;
  if (!FileTree::ListNames(fromDir, names)) return false;
  for (const std::string& name : names) {
    struct statx from {}, to {};
    if (!StatAt(fromDir, name, from)) return false;
    const bool earlier = StatAt(toDir, name, to);
    if (earlier && S_ISDIR(from.stx_mode) && S_ISDIR(to.stx_mode)) {
      Posix::UniqueFd in = FileTree::OpenBeneath(fromDir, name);
      Posix::UniqueFd out = FileTree::OpenBeneath(toDir, name);
      if (!in || !out || !Plan(in.Get(), out.Get(), Join(folder, name), sums, asideName, plan)) return false;
      continue;
    }
    if (earlier) plan.push_back({Op::kAside, folder, name, asideName(), IdentityOf(toDir, name, to)});
    if (!Recorded(Op::kPlace, fromDir, folder, name, from, sums, plan)) return false;
    if (!S_ISDIR(from.stx_mode)) continue;
    const Posix::UniqueFd in = FileTree::OpenBeneath(fromDir, name);
    if (!in || !Hold(in.Get(), Join(folder, name), sums, plan)) return false;
  }
  return true;
}

// Under the folder's lock: settles the ended runs of the folder open at base, and waits for any
// that died a moment ago, whose journal's lock the kernel frees after its lock on the folder. False
// when there is one and no waiting.
bool SettleBefore(int base, const std::function<void()>* waiting) {
  for (;;) {
    bool dying = false;
    SettleEnded(base, nullptr, &dying);
    if (!dying) return true;
    if (!waiting) return false;
    (*waiting)();
  }
}

// What a committed installation, or one whose undo failed, holds of its base folder: the folder, its
// lock and its journal, in one place that owns them until the run is done with the folder.
struct Held {
  Posix::UniqueFd base;
  Identity id;
  bool stable = false;
  InstallJournal journal;
  std::unique_ptr<FolderLock> lock;
  bool failed = false;  // its finishing failed; written by its thread, read once that has ended
};
std::mutex gFinishingLock;
std::vector<std::thread> gFinishing;
// Installations being finished or finished, whose journals go once the run is done with their
// folders; and those whose finishing or undo failed, held until the process ends.
std::vector<std::unique_ptr<Held>> gHeld;
std::vector<std::unique_ptr<Held>> gKept;

std::unique_ptr<Held> Hold(Posix::UniqueFd& base, const Identity& id, bool stable, InstallJournal& journal,
                           std::unique_ptr<FolderLock>& lock) {
  auto held = std::make_unique<Held>();
  held->base = std::move(base);
  held->id = id;
  held->stable = stable;
  held->journal = std::move(journal);
  held->lock = std::move(lock);
  return held;
}

Site SiteOf(const Held& held) { return {held.base.Get(), held.id, held.id.dev, held.stable, held.journal.RunId(), nullptr}; }

// A path that reaches the folder open at fd whatever is at its name meanwhile; path where the
// system shows no open folders as paths.
std::string ThroughFd(int fd, const std::string& path) {
  static const bool shown = ::access("/proc/self/fd", X_OK) == 0;
  return shown ? "/proc/self/fd/" + std::to_string(fd) + "/" : path;
}

// Opens the base folder at path (ending in "/"), making it and its parents when missing and asked to.
Posix::UniqueFd OpenBase(const std::string& path, bool make) {
  Posix::UniqueFd base = Posix::Open(path, O_RDONLY | O_DIRECTORY);
  if (!base && errno == ENOENT && make) {
    MakeFolders(path.substr(0, path.size() - 1));
    base = Posix::Open(path, O_RDONLY | O_DIRECTORY);
  }
  return base;
}

// True when path names the folder open at fd.
bool StillAt(const std::string& path, int fd) {
  const Posix::UniqueFd there = Posix::Open(path, O_RDONLY | O_DIRECTORY);
  struct stat held {}, now {};
  return there && ::fstat(fd, &held) == 0 && ::fstat(there.Get(), &now) == 0 && held.st_dev == now.st_dev &&
         held.st_ino == now.st_ino;
}

}  // namespace

}  // namespace Staged

using namespace Staged;

StagedInstall::StagedInstall(const std::string& baseFolder, std::function<void()> waiting, bool makeBase)
    : fBasePath(baseFolder) {
  if (fBasePath.empty() || fBasePath[0] != '/') return;
  if (fBasePath.back() != '/') fBasePath += '/';
  // From its first look at the folder to its end, no other run of this user installs there; ended
  // runs of the folder are settled before anything is looked at. The folder at the path may change
  // while another run holds it: the one the path names once the lock is had is the one held.
  const std::function<void()>* wait = waiting ? &waiting : nullptr;
  constexpr int kLooks = 100;
  for (int look = 0; look < kLooks && !fLock; ++look) {
    fBase = OpenBase(fBasePath, makeBase);
    if (!fBase) return;
    fBaseId = IdentityAt(fBase.Get(), "");
    if (!fBaseId.Known()) return;
    fLock = std::make_unique<FolderLock>(fBase.Get(), wait);
    if (!fLock->Held() || !SettleBefore(fBase.Get(), wait)) {
      fLock.reset();
      return;
    }
    if (!StillAt(fBasePath, fBase.Get())) fLock.reset();
  }
  if (!fLock) return;
  fStable = KeepsNumbers(fBase.Get());
  fHeldPath = ThroughFd(fBase.Get(), fBasePath);
  fJournal = InstallJournal(fBasePath, fBaseId);
  if (!fJournal.Valid()) return;
  NoteOwnJournal(fJournal.Name());
  // Its name is on the disk before the folder is: a later start knows the folder by that name.
  fStagingName = RunRegistry::MakeNew([this] { return NextName(InstallJournal::kStagePrefix); }, [this](const std::string& name) {
    if (!fJournal.Append({{Op::kStage, "", name, "", {}}}, true)) return errno ? errno : EIO;
    return ::mkdirat(fBase.Get(), name.c_str(), 0700) == 0 ? 0 : errno;
  });
  if (fStagingName.empty()) return;
  fStaging = Posix::OpenAt(fBase.Get(), fStagingName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
}

std::string StagedInstall::StagingPath() const {
  return fStaging ? ThroughFd(fStaging.Get(), fBasePath + fStagingName) : fBasePath + fStagingName;
}

StagedInstall::~StagedInstall() {
  if (!fCommitted) Undo();
}

bool StagedInstall::SetAside(const std::string& name) {
  if (!Ready() || !Posix::IsSingleName(name)) return false;
  const Record aside{Op::kAside, "", name, NextName(InstallJournal::kAsidePrefix), IdentityAt(fBase.Get(), name)};
  // Synced: a power cut must not leave the earlier installation hidden without its record.
  return aside.id.Known() && fJournal.Append({aside}, true) && MoveAside(fBase.Get(), aside) == 0;
}

bool StagedInstall::FreeName(const std::string& name) {
  // A file of ours may take a visible name only where a later start can tell it from the user's:
  // where numbers are kept and a number used again shows (ClaimFile).
  if (!Ready() || !fStable || (!fBaseId.birth && !fBaseId.handle) || !Posix::IsSingleName(name)) return false;
  const Identity there = IdentityAt(fBase.Get(), name);
  if (!there.Known()) return true;
  const Records& records = fJournal.Records();
  for (size_t i = 0; i < records.size(); ++i) {
    if (records.OpAt(i) != Op::kOwnFile) continue;
    const Record r = records[i];
    if (r.name == name && r.id == there && FileTree::KindAt(fBase.Get(), name) == FileTree::Kind::kFile)
      return ::unlinkat(fBase.Get(), name.c_str(), 0) == 0;
  }
  return false;
}

bool StagedInstall::ClaimFile(const std::string& name, int fd) {
  const Identity id = IdentityAt(fd, "");
  return Ready() && fStable && Posix::IsSingleName(name) && id.Known() && (id.birth || id.handle) &&
         fJournal.Append({{Op::kOwnFile, "", name, "", id}}, true);
}

std::string StagedInstall::NextName(const std::string& prefix) {
  return prefix + fJournal.RunId() + "-" + std::to_string(++fNames);
}

bool StagedInstall::Commit() {
  if (!Ready()) return false;
  // The folder has been this run's alone since it first looked: the plan is made from what stands.
  std::vector<Record> plan;
  if (!Plan(fStaging.Get(), fBase.Get(), "", !fStable, [this] { return NextName(InstallJournal::kAsidePrefix); }, plan))
    return false;
  plan.push_back({Op::kPlanned, "", "", "", {}});
  // The whole plan is on the disk before its first step: one sync for any number of items. Room
  // stays for every record that may follow it, so a decision always fits.
  if (!fJournal.Append(plan, true, InstallJournal::kTail)) return false;
  Folders base(fBase.Get()), staging(fStaging.Get());
  for (const Record& r : plan) {
    if (r.op == Op::kPlanned) break;
    if (r.op == Op::kHeld) continue;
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
  // The earlier items go only once the new installation is on the disk; the user need not wait. The
  // folder, its lock and the journal stay held until they are gone and this run is done with it,
  // and until the process ends should that fail.
  std::unique_ptr<Held> held = Hold(fBase, fBaseId, fStable, fJournal, fLock);
  Held* finishing = held.get();
  std::lock_guard<std::mutex> guard(gFinishingLock);
  gHeld.push_back(std::move(held));
  gFinishing.emplace_back([finishing] {
    const Site site = SiteOf(*finishing);
    InstallJournal& journal = finishing->journal;
    Step("sync");
    bool done = ::syncfs(site.fd) == 0;
    if (done) Step("record durable");
    done = done && journal.Append({{Op::kDurable, "", "", "", {}}}, true);
    finishing->failed = !(done && Settle(site, journal, true, false));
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

bool StagedInstall::WaitForFinishing() {
  // Each installation with its own thread, taken together: one committed meanwhile waits for the
  // next call.
  std::vector<std::thread> threads;
  std::vector<std::unique_ptr<Held>> held;
  {
    std::lock_guard<std::mutex> guard(gFinishingLock);
    threads.swap(gFinishing);
    held.swap(gHeld);
  }
  for (std::thread& t : threads) t.join();
  bool finished = true;
  for (std::unique_ptr<Held>& installation : held) {
    if (!installation->failed && Forget(SiteOf(*installation), installation->journal)) continue;
    // Held until the process ends: no other run takes the folder, nor this run for an ended one.
    std::lock_guard<std::mutex> guard(gFinishingLock);
    gKept.push_back(std::move(installation));
    finished = false;
  }
  return finished;
}

bool StagedInstall::Undo() {
  if (!fBase || !fJournal.Valid()) return false;
  fStaging.Reset();
  // The folder's lock is held since the run's first look: the undo waits on nothing and no one.
  // Recorded first, so that a later start goes on backward whatever it finds. Should the record not
  // go in, such a start decides from the disk, where an undo under way already shows.
  Step("record undoing");
  fJournal.Append({{Op::kUndoing, "", "", "", {}}}, true);
  const Site site{fBase.Get(), fBaseId, fBaseId.dev, fStable, fJournal.RunId(), nullptr};
  if (Settle(site, fJournal, false, false) && Forget(site, fJournal)) return true;
  // A journal whose run left something out of place is the next start's; until the process ends,
  // the folder and the journal stay this run's.
  std::unique_ptr<Held> held = Hold(fBase, fBaseId, fStable, fJournal, fLock);
  held->failed = true;
  std::lock_guard<std::mutex> guard(gFinishingLock);
  gKept.push_back(std::move(held));
  return false;
}
