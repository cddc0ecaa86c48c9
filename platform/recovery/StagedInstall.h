#pragma once
// An installation that appears in its base folder only when whole, and that any later start puts
// right when its run was killed at any instant.
//
// The payload is expanded into a staging folder of ours beside the target (same file system, made
// new, mode 0700); its top-level items take their names by rename once all of it is there. An
// earlier item of the same name, at any level of a folder that merges, is moved aside to a hidden
// name (".nxaside-<run>-<n>", never over anything) and removed only once the new installation is on
// the disk. Every set-aside and placement is written to the installation's journal (InstallJournal)
// before it is done, and the journal is locked for as long as its installation lives. Whatever ends
// the run before the new installation stands (a failure, a quit unwinding, a full disk) puts back
// what was there; a kill leaves the journal for the next start.
//
// Settling a journal (the run's own finish or undo, or a later start's) first records its decision, then
// acts on what the run's own names prove: the staging folder and the hidden names carry the installation's
// id, and until a decision, while the staging folder stands, an item gone from it stands under its name. A
// tree of the run's that goes in parts first takes a name of the run's that means only "goes" (the staging
// folders, emptied in place once a decision is recorded, are the run's last names), so a settling cut short
// at any instant, even inside a removal, can be run again and reaches the same end, on any file system,
// whatever inode numbers a remount hands out. While a name of the run's stands in its folder, that is the
// run's folder on the run's disk; with none standing, decided or not, its disk may be away and the journal
// is kept, unless it records that nothing is left to settle. An undo deletes only what it proves the run's:
// by identity (inode number with birth time or file handle) with the size and time of a file where numbers
// last, elsewhere by the sum of the payload's own bytes; a placed folder goes whole only when all it holds
// is the run's. It takes the run's items away and records so before any earlier item comes back. The
// journal goes only once the settled state is on the disk and no item under a name of the run's stands. One
// run of this user at a time installs into a base folder, from its first look to its end (StagedLock.cpp).

#include "InstallJournal.h"
#include "PosixFile.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Staged {
class FolderLock;
}

class StagedInstall {
public:
  // Opens the base folder (made, with its parents, when missing; with makeBase false a missing one
  // makes the installation not Ready) and takes this user's lock on it for the installation's
  // whole life: while another run of this user installs there, it calls waiting again and again (it
  // may throw to give up; nothing is changed then); without waiting it does not wait. Should the
  // path name another folder once the lock is had, it holds that one instead. Under the lock it
  // settles the ended runs of the folder, then begins the journal and makes the staging folder.
  // Ready() is false when any of them cannot be had; nothing is then changed.
  explicit StagedInstall(const std::string& baseFolder, std::function<void()> waiting = {}, bool makeBase = true);
  // Unless Commit succeeded: whatever was placed goes, the items set aside return to their names,
  // and the staging folder goes. Should that fail, the folder's lock and the journal stay held
  // until the process ends, and the next start settles it.
  ~StagedInstall();
  StagedInstall(const StagedInstall&) = delete;
  StagedInstall& operator=(const StagedInstall&) = delete;

  bool Ready() const { return fStaging.Valid() && fJournal.Valid(); }
  // The base folder the run holds, as a path ending in "/" that reaches that folder whatever is at
  // its name meanwhile (through the open folder); valid until WaitForFinishing. Every write of the
  // run goes through it.
  const std::string& HeldPath() const { return fHeldPath; }
  // The staging folder's path, through the open folder too: where the expansion writes.
  std::string StagingPath() const;

  // Moves the item `name` of the base folder aside now. False, with nothing changed, when there is
  // none or it cannot be moved.
  bool SetAside(const std::string& name);
  // True when `name` in the base folder is free for a new file of ours: nothing stands there, or a
  // file this run claimed (which goes now). Anything else stays and gives false, as does a file
  // system that keeps no item numbers across a remount or no birth times, where no later start
  // could tell our file from the user's.
  bool FreeName(const std::string& name);
  // Records that the file open at fd is about to take `name` in the base folder, so that a later
  // start removes it if the run is killed and leaves it there. Any thread; false when it cannot be
  // recorded, or no later start could prove it ours (the file must then not take the name).
  bool ClaimFile(const std::string& name, int fd);

  // Moves every top-level item of the staging folder to its name in the base folder, the plan made
  // from what stands (the folder has been this run's alone since it was first looked at). An earlier
  // folder of that name takes the new items in, level by level; any other earlier item of a new
  // item's name is set aside first. True when all stand: once the new installation is on the disk,
  // the items set aside and the staging folder are removed on a thread of their own
  // (WaitForFinishing). False when anything cannot be set aside or placed: all is then undone.
  bool Commit();

  // Waits until the earlier items of every committed installation of this process are gone, then
  // removes their journals and lets their folders go: called once the run is done with what it wrote
  // beside them (its archive). False when a finishing failed since the last call: its new
  // installation stands, its folder's lock and journal stay held until the process ends, and the
  // next start finishes it.
  static bool WaitForFinishing();

  // Finishes or undoes the installations of ended runs of this user (their journals' locks are
  // free), before anything else is done: one whose settling was decided goes on that way; otherwise
  // one whose every new item left the staging folder and stands under its name on the disk is
  // finished, any other is undone, at every level it reached. An earlier item whose name was taken
  // again meanwhile is kept beside it as "<name> (earlier)", as is one whose name holds another's
  // item. A journal is removed only once nothing of its run is out of place, that is on the disk and
  // no name of the run's stands; a damaged or unreadable one is kept and not acted on, as is one
  // of which no name stands, decided or not, unless it records that nothing is left (its disk may
  // be away), or whose folder a live run of this user installs into (which settles it first). Notes for the debug log go to notes. Counts the
  // installations settled.
  static int RecoverEnded(std::vector<std::string>* notes = nullptr);

  // Test seam: the process kills itself outright just before its n-th step (a rename, removal,
  // sync, decision record or the journal's removal) of a placing or a settling, or just after an
  // item of a removed tree is gone, counted from this call (0: never). A whole process can be given
  // it as NERETHIX_KILL_AT_STEP=n.
  static void KillAtStep(long n);
  // Test seam: while it lives, sees each such step as it is about to be taken ("rename <path>",
  // "remove <path>", "unlink" after each item of a removed tree, "sync", "record durable", "record
  // undoing", "record restoring", "unlink journal"; paths relative to the base folder), from any
  // thread.
  class ScopedTrace {
  public:
    explicit ScopedTrace(std::function<void(const std::string&)> trace);
    ~ScopedTrace();
    ScopedTrace(const ScopedTrace&) = delete;
    ScopedTrace& operator=(const ScopedTrace&) = delete;

  private:
    std::function<void(const std::string&)> fPrevious;
  };

  // Test seam: while it lives, this process reads identities as on a disk mounted afresh through
  // FUSE: a file system that keeps no item numbers, each item numbered in the order it is first
  // looked up (2, 3, 4, ...) on a device number of its own, no birth times. Each new one is a new
  // mount: every number changes and small ones go to other items.
  class ScopedRemount {
  public:
    ScopedRemount();
    ~ScopedRemount();
    ScopedRemount(const ScopedRemount&) = delete;
    ScopedRemount& operator=(const ScopedRemount&) = delete;
  };

private:
  bool Undo();
  // A new name of this installation's: prefix, its id, "-" and a counter.
  std::string NextName(const std::string& prefix);

  std::string fBasePath;  // ends in "/"
  std::string fHeldPath;  // the same folder, through fBase
  Posix::UniqueFd fBase;
  InstallJournal::Identity fBaseId;
  bool fStable = false;  // the base folder's file system keeps item numbers across a remount
  Posix::UniqueFd fStaging;
  std::string fStagingName;
  InstallJournal fJournal;
  uint64_t fNames = 0;
  std::unique_ptr<Staged::FolderLock> fLock;  // the base folder's; the run's finishing takes it over
  bool fCommitted = false;
};
