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
#include <thread>

namespace {

using Op = InstallJournal::Op;
using Record = InstallJournal::Record;

const std::string kStagePrefix = ".nxstage-";
const std::string kAsidePrefix = ".nxaside-";

// The kill seam: the step at which the process kills itself, and the steps so far.
std::atomic<long> gKillAt{[] {
  const char* value = std::getenv("NERETHIX_KILL_AT_STEP");
  return value ? std::strtol(value, nullptr, 10) : 0L;
}()};
std::atomic<long> gSteps{0};

void Step() {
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

std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

bool There(int dir, const std::string& name) { return FileTree::KindAt(dir, name) != FileTree::Kind::kNone; }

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

// Keeps the earlier item set aside as r in sight under "<name> (earlier)", then "(earlier 2)" and
// on, the name cut at a character boundary to leave room; why goes to the notes. 0 or the error.
int KeepInSight(int dir, const Record& r, const std::string& why, std::vector<std::string>* notes) {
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

// Puts the base folder in the state the records lead to. Forward: the new installation stands, so
// the earlier items set aside and the staging folder go. Backward: every item placed goes back
// into the staging folder (or goes, when it cannot), every item set aside returns to its name, then
// the staging folder goes. Each record is checked against what stands on the disk, so that a
// record written just before a kill, whose step never happened, changes nothing. True when nothing
// of the run is left out of place.
bool Settle(int baseFd, const std::vector<Record>& records, bool forward, bool recovering,
            std::vector<std::string>* notes) {
  // The run's own files (its archive) go when a later start settles it; the run itself removes them.
  if (recovering)
    for (const Record& r : records) {
      struct stat st {};
      if (r.op == Op::kOwnFile && ::fstatat(baseFd, r.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
        ::unlinkat(baseFd, r.name.c_str(), 0);
    }
  std::string stageName;
  for (const Record& r : records)
    if (r.op == Op::kStage) stageName = r.name;
  bool settled = true;
  Folders base(baseFd);
  if (forward) {
    for (const Record& r : records) {
      if (r.op != Op::kAside) continue;
      const int dir = base.At(r.folder);
      if (dir < 0 || !There(dir, r.hidden)) continue;
      Step();
      // What cannot go (another file system mounted inside) stays in sight, never hidden.
      if (!FileTree::RemoveTreeAt(dir, r.hidden)) settled &= KeepInSight(dir, r, "it could not be removed whole", notes) == 0;
    }
  } else {
    Posix::UniqueFd stagingFd = stageName.empty() ? Posix::UniqueFd()
        : Posix::OpenAt(baseFd, stageName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    Folders staging(stagingFd.Get());
    for (auto r = records.rbegin(); r != records.rend(); ++r) {
      if (r->op == Op::kPlace && stagingFd) {
        const int from = staging.At(r->folder), to = base.At(r->folder);
        // Still in the staging folder: it was never placed.
        if (to < 0 || (from >= 0 && There(from, r->name)) || !There(to, r->name)) continue;
        if (from < 0 || Posix::RenameNoReplace(to, r->name, from, r->name) != 0)
          settled &= FileTree::RemoveTreeAt(to, r->name);
      } else if (r->op == Op::kAside) {
        const int dir = base.At(r->folder);
        if (dir < 0 || !There(dir, r->hidden)) continue;
        int error = Posix::RenameNoReplace(dir, r->hidden, dir, r->name);
        if (error == EEXIST) error = KeepInSight(dir, *r, "its name was taken again", notes);
        settled &= error == 0;
      }
    }
  }
  if (!stageName.empty() && There(baseFd, stageName)) settled &= FileTree::RemoveTreeAt(baseFd, stageName);
  return settled;
}

// Walks the staging folder against the base folder: a folder in both merges level by level, any
// other item of a new item's name is set aside, then the new item placed.
bool Plan(int fromDir, int toDir, const std::string& folder, std::vector<Record>& plan) {
  std::vector<std::string> names;
  if (!FileTree::ListNames(fromDir, names)) return false;
  for (const std::string& name : names) {
    const FileTree::Kind from = FileTree::KindAt(fromDir, name), to = FileTree::KindAt(toDir, name);
    if (from == FileTree::Kind::kFolder && to == FileTree::Kind::kFolder) {
      Posix::UniqueFd in = FileTree::OpenBeneath(fromDir, name);
      Posix::UniqueFd out = FileTree::OpenBeneath(toDir, name);
      if (!in || !out || !Plan(in.Get(), out.Get(), Join(folder, name), plan)) return false;
      continue;
    }
    if (to != FileTree::Kind::kNone) plan.push_back({Op::kAside, folder, name, RunRegistry::UniqueName(kAsidePrefix)});
    plan.push_back({Op::kPlace, folder, name, ""});
  }
  return true;
}

// Committed installations whose earlier items are being removed.
std::mutex gFinishingLock;
std::vector<std::thread> gFinishing;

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
  fJournal = InstallJournal(fBasePath, st.st_dev, st.st_ino);
  if (!fJournal.Valid()) return;
  fStagingName = RunRegistry::MakeNew(kStagePrefix, [this](const std::string& name) {
    if (!fJournal.Append({{Op::kStage, "", name, ""}}, true)) return errno ? errno : EIO;
    return ::mkdirat(fBase.Get(), name.c_str(), 0700) == 0 ? 0 : errno;
  });
  if (!fStagingName.empty())
    fStaging = Posix::OpenAt(fBase.Get(), fStagingName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
}

StagedInstall::~StagedInstall() {
  if (!fCommitted) Undo();
}

bool StagedInstall::SetAside(const std::string& name) {
  if (!Ready() || !Posix::IsSingleName(name)) return false;
  const Record aside{Op::kAside, "", name, RunRegistry::UniqueName(kAsidePrefix)};
  // Synced: a power cut must not leave the earlier installation hidden without its record.
  if (!fJournal.Append({aside}, true)) return false;
  Step();
  return Posix::RenameNoReplace(fBase.Get(), name, fBase.Get(), aside.hidden) == 0;
}

bool StagedInstall::FreeName(const std::string& name) {
  return Ready() && Posix::IsSingleName(name) && FileTree::DeleteItemAt(fBase.Get(), name) &&
         fJournal.Append({{Op::kOwnFile, "", name, ""}});
}

bool StagedInstall::Commit() {
  if (!Ready()) return false;
  std::vector<Record> plan;
  // The whole plan is on the disk before its first step: one sync for any number of items.
  if (!Plan(fStaging.Get(), fBase.Get(), "", plan) || !fJournal.Append(plan, true)) return false;
  Folders base(fBase.Get()), staging(fStaging.Get());
  for (const Record& r : plan) {
    const int to = base.At(r.folder);
    if (to < 0) return false;
    Step();
    if (r.op == Op::kAside) {
      // An item gone meanwhile needs no setting aside; anything else in the way fails the run.
      const int error = Posix::RenameNoReplace(to, r.name, to, r.hidden);
      if (error != 0 && error != ENOENT) return false;
    } else {
      const int from = staging.At(r.folder);
      if (from < 0 || Posix::RenameNoReplace(from, r.name, to, r.name) != 0) return false;
    }
  }
  if (!fJournal.Append({{Op::kPlaced, "", "", ""}})) return false;
  fCommitted = true;
  fStaging.Reset();
  // The earlier items go only once the new installation is on the disk; the user need not wait.
  std::lock_guard<std::mutex> guard(gFinishingLock);
  gFinishing.emplace_back([base = std::move(fBase), journal = std::move(fJournal)]() mutable {
    if (::syncfs(base.Get()) != 0 || !journal.Append({{Op::kDurable, "", "", ""}}, true)) return;
    if (Settle(base.Get(), journal.Records(), true, false, nullptr)) journal.Remove();
  });
  return true;
}

void StagedInstall::KillAtStep(long n) {
  gSteps = 0;
  gKillAt = n;
}

void StagedInstall::WaitForFinishing() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> guard(gFinishingLock);
    threads.swap(gFinishing);
  }
  for (std::thread& t : threads) t.join();
}

bool StagedInstall::Undo() {
  if (!fBase || !fJournal.Valid()) return false;
  fStaging.Reset();
  // A journal whose run left something out of place stays for the next start.
  if (!Settle(fBase.Get(), fJournal.Records(), false, false, nullptr)) return false;
  fJournal.Remove();
  return true;
}

int StagedInstall::RecoverEnded(std::vector<std::string>* notes) {
  int settled = 0;
  if (auto runs = RunRegistry::Folder()) {
    for (const std::string& name : InstallJournal::Names(runs->Fd())) {
      InstallJournal journal = InstallJournal::TakeEnded(runs->Fd(), name);
      if (!journal.Valid()) continue;  // a live installation's, or settled by another start
      const std::vector<Record>& records = journal.Records();
      if (records.empty() || records.front().op != Op::kBase) {
        journal.Remove();  // ended before its first record: it did nothing
        continue;
      }
      const Record& head = records.front();
      Posix::UniqueFd base = Posix::Open(head.name, O_RDONLY | O_DIRECTORY);
      struct stat st {};
      if (!base || ::fstat(base.Get(), &st) != 0 ||
          head.folder != std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)) {
        // Kept: the folder may come back (a disk not mounted now); another folder at its path is
        // not the one the records speak of.
        if (notes) notes->push_back("unfinished installation kept for later: " + head.name + " is not there now");
        continue;
      }
      bool placed = false, durable = false;
      for (const Record& r : records) {
        placed |= r.op == Op::kPlaced;
        durable |= r.op == Op::kDurable;
      }
      // Placed in this boot: what was written is still there, in memory if not yet on the disk.
      const bool sameBoot = !head.hidden.empty() && head.hidden == InstallJournal::BootId();
      const bool forward = durable || (placed && sameBoot && ::syncfs(base.Get()) == 0);
      const bool done = Settle(base.Get(), records, forward, true, notes);
      // Its temporary files go too: its registration, if still there, is unlocked.
      RunRegistry::SweepGone(base.Get(), ".nxpart-");
      if (done) {
        journal.Remove();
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
