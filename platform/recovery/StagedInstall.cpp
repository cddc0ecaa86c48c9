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
#include <chrono>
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
// that died a moment ago, whose journal's lock the kernel frees after its lock on the folder.
void SettleBefore(int base, const std::function<void()>* waiting) {
  for (bool dying = true; dying;) {
    dying = false;
    SettleEnded(base, nullptr, &dying);
    if (dying && waiting) (*waiting)();
    else if (dying) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Committed installations whose earlier items are being removed, and those whose earlier items are
// gone: their journals stay until the run has removed its archive, so that a kill before then
// leaves the archive to a later start.
struct Finished {
  Posix::UniqueFd base;
  Site site;
  InstallJournal journal;
  std::shared_ptr<FolderLock> lock;
};
std::mutex gFinishingLock;
std::vector<std::thread> gFinishing;
std::vector<Finished> gFinished;

}  // namespace

}  // namespace Staged

using namespace Staged;

StagedInstall::StagedInstall(const std::string& baseFolder, std::function<void()> waiting) : fBasePath(baseFolder) {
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
  // From its first look at the folder to its end, no other run of this user installs there; ended
  // runs of the folder are settled before anything is looked at.
  const std::function<void()>* wait = waiting ? &waiting : nullptr;
  fLock = std::make_shared<FolderLock>(fBase.Get(), wait);
  if (!fLock->Held()) {
    fLock.reset();
    return;
  }
  SettleBefore(fBase.Get(), wait);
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
  // folder stays locked until they are gone and this run is done with it.
  std::lock_guard<std::mutex> guard(gFinishingLock);
  gFinishing.emplace_back([base = std::move(fBase), id = fBaseId, stable = fStable, journal = std::move(fJournal),
                           lock = fLock]() mutable {
    const Site site{base.Get(), id, id.dev, stable, journal.RunId(), nullptr};
    Step("sync");
    if (::syncfs(base.Get()) != 0) return;
    Step("record durable");
    if (!journal.Append({{Op::kDurable, "", "", "", {}}}, true)) return;
    if (!Settle(site, journal, true, false)) return;
    std::lock_guard<std::mutex> guard(gFinishingLock);
    gFinished.push_back({std::move(base), site, std::move(journal), std::move(lock)});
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
  // The folder's lock is held since the run's first look: the undo waits on nothing and no one.
  // Recorded first, so that a later start goes on backward whatever it finds. Should the record not
  // go in, such a start decides from the disk, where an undo under way already shows.
  Step("record undoing");
  fJournal.Append({{Op::kUndoing, "", "", "", {}}}, true);
  // A journal whose run left something out of place stays for the next start.
  const Site site{fBase.Get(), fBaseId, fBaseId.dev, fStable, fJournal.RunId(), nullptr};
  return Settle(site, fJournal, false, false) && Forget(site, fJournal);
}
