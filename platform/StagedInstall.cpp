// Placing an installation: the staging folder made and filled, the earlier items set aside and the
// new ones placed, each recorded in the journal before it is done; the settling that finishes or
// undoes it is in StagedSettling.cpp, what it reads as proof in StagedProofs.cpp.
#include "StagedInstall.h"
#include "StagedSteps.h"

#include "DiskIdentity.h"
#include "FileTree.h"
#include "RunRegistry.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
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

const std::function<void()> kSilently;

Posix::UniqueFd LockBase(int base, const std::function<void()>* waiting) {
  // An open of its own: the lock belongs to this open, not to the caller's descriptor of the folder.
  Posix::UniqueFd fd = Posix::OpenAt(base, ".", O_RDONLY | O_DIRECTORY);
  if (!fd) return fd;
  for (;;) {
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    // A file system that keeps no locks cannot keep two placings apart; it must not stop the one.
    if (errno != EWOULDBLOCK) break;
    if (!waiting) return Posix::UniqueFd();
    if (!*waiting) {
      // Waits in the kernel; a signal only breaks the wait to be handled, and it goes on.
      while (::flock(fd.Get(), LOCK_EX) != 0 && errno == EINTR) {
      }
      break;
    }
    (*waiting)();
  }
  return fd;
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

// Walks the staging folder against the base folder: a folder in both merges level by level, any
// other item of a new item's name is set aside, then the new item placed, with its sign.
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
    if (earlier) plan.push_back({Op::kAside, folder, name, RunRegistry::UniqueName(InstallJournal::kAsidePrefix), IdentityOf(toDir, name, to)});
    Record place{Op::kPlace, folder, name, "", IdentityOf(fromDir, name, from)};
    place.sign = SignOf(from);
    plan.push_back(std::move(place));
  }
  return true;
}

// True when another run's journal, still locked, ends with its plan for the base folder at basePath.
// With the folder's lock ours, that run is no longer placing: it died, and the kernel frees its
// journal's lock a moment after its lock on the folder. Its settling waits for that moment.
bool APlacingEndsHere(const std::string& basePath) {
  auto runs = RunRegistry::Folder();
  if (!runs) return false;
  for (const std::string& name : InstallJournal::Names(runs->Fd())) {
    if (InstallJournal::PlacingInto(runs->Fd(), name) != basePath) continue;
    // Only a journal still held: an ended one the settling left (another disk at the path, say)
    // is nothing to wait for.
    if (!RunRegistry::TakeEnded(runs->Fd(), name)) return true;
  }
  return false;
}

// Committed installations whose earlier items are being removed, and those whose earlier items are
// gone: their journals stay until the run has removed its archive, so that a kill before then
// leaves the archive to a later start.
struct Finished {
  Posix::UniqueFd base;
  Site site;
  InstallJournal journal;
};
std::mutex gFinishingLock;
std::vector<std::thread> gFinishing;
std::vector<Finished> gFinished;

}  // namespace

}  // namespace Staged

using namespace Staged;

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
  // The disk is named too, so that a later start tells it from another disk mounted at its path.
  fJournal = InstallJournal(fBasePath, fBaseId, DiskIdentity::Of(fBase.Get()));
  if (!fJournal.Valid()) return;
  // Its name is on the disk before the folder is: a later start knows the folder by that name.
  fStagingName = RunRegistry::MakeNew(InstallJournal::kStagePrefix, [this](const std::string& name) {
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
  // Not in the middle of another run's placing in this folder.
  const Posix::UniqueFd lock = LockBase(fBase.Get(), &fWaiting);
  const Record aside{Op::kAside, "", name, RunRegistry::UniqueName(InstallJournal::kAsidePrefix), IdentityAt(fBase.Get(), name)};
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

void StagedInstall::WhileWaiting(std::function<void()> waiting) { fWaiting = std::move(waiting); }

bool StagedInstall::Commit() {
  if (!Ready()) return false;
  // One placing at a time in a folder: another run's commit there ends first, and a run of this
  // folder that ended part-way is settled before the plan is made from what stands.
  fLock = LockBase(fBase.Get(), &fWaiting);
  for (;;) {
    // Looked at before the settling: a journal found free then is the settling's to take.
    const bool dying = APlacingEndsHere(fBasePath);
    SettleEnded(fBase.Get(), nullptr);
    if (!dying) break;
    if (fWaiting) fWaiting();
    else std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::vector<Record> plan;
  if (!Plan(fStaging.Get(), fBase.Get(), "", plan)) return false;
  plan.push_back({Op::kPlanned, "", "", "", {}});
  // The whole plan is on the disk before its first step: one sync for any number of items. Room
  // stays for every record that may follow it, so a decision always fits.
  if (!fJournal.Append(plan, true, InstallJournal::kTail)) return false;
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
  // The earlier items go only once the new installation is on the disk; the user need not wait. The
  // folder stays locked until they are gone.
  std::lock_guard<std::mutex> guard(gFinishingLock);
  gFinishing.emplace_back([base = std::move(fBase), id = fBaseId, stable = fStable, journal = std::move(fJournal),
                           lock = std::move(fLock)]() mutable {
    const Site site{base.Get(), id, id.dev, stable, journal.RunId(), nullptr};
    Step("sync");
    if (::syncfs(base.Get()) != 0) return;
    Step("record durable");
    if (!journal.Append({{Op::kDurable, "", "", "", {}}}, true)) return;
    if (!Settle(site, journal.Records(), true, false)) return;
    std::lock_guard<std::mutex> guard(gFinishingLock);
    gFinished.push_back({std::move(base), site, std::move(journal)});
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
  for (Finished& f : finished) {
    f.site.fd = f.base.Get();
    Forget(f.site, f.journal);
  }
}

bool StagedInstall::Undo() {
  if (!fBase || !fJournal.Valid()) return false;
  fStaging.Reset();
  // Earlier items come back not in the middle of another run's placing in this folder (a failed
  // commit holds the lock); a run that set none aside touches only its own staging folder.
  const Records& records = fJournal.Records();
  bool setAside = false;
  for (size_t i = 0; i < records.size() && !setAside; ++i) setAside = records.OpAt(i) == Op::kAside;
  if (!fLock && setAside) fLock = LockBase(fBase.Get(), &kSilently);
  // Recorded first, so that a later start goes on backward whatever it finds. Should the record not
  // go in, such a start decides from the disk, where an undo under way already shows.
  Step("record undoing");
  fJournal.Append({{Op::kUndoing, "", "", "", {}}}, true);
  // A journal whose run left something out of place stays for the next start.
  const Site site{fBase.Get(), fBaseId, fBaseId.dev, fStable, fJournal.RunId(), nullptr};
  return Settle(site, fJournal.Records(), false, false) && Forget(site, fJournal);
}
