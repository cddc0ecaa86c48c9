#pragma once
// An installation that appears in its base folder only when whole, and that any later start puts
// right when its run was killed at any instant.
//
// The payload is expanded into a staging folder of ours beside the target (same file system, made
// new, mode 0700); its top-level items take their names by rename once all of it is there. An
// earlier item of the same name, at any level of a folder that merges, is moved aside to a hidden
// name (".nxaside-<run>-<n>", never over anything) and removed only once the new installation is on
// the disk. Every set-aside and placement is written to the installation's journal (InstallJournal)
// before it is done, with the identity of the item it moves, and the journal is locked for as long
// as its installation lives. Whatever ends the run before the new installation stands (a failure, a
// quit unwinding, a full disk) puts back what was there; a kill leaves the journal for the next
// start.
//
// Settling a journal (the run's own finish or undo, or a later start's) first records its decision,
// then moves or removes only items whose identity matches a record, so that a settling cut short at
// any instant can be run again and reaches the same end; whatever else stands at a name is left
// alone. The journal goes only once the settled state is on the base folder's disk.

#include "InstallJournal.h"
#include "PosixFile.h"

#include <functional>
#include <string>
#include <vector>

class StagedInstall {
public:
  // Opens the base folder (made, with its parents, when missing), begins the journal and makes the
  // staging folder. Ready() is false when any of them cannot be had; nothing is then changed.
  explicit StagedInstall(const std::string& baseFolder);
  // Unless Commit succeeded: whatever was placed goes, the items set aside return to their names,
  // and the staging folder goes.
  ~StagedInstall();
  StagedInstall(const StagedInstall&) = delete;
  StagedInstall& operator=(const StagedInstall&) = delete;

  bool Ready() const { return fStaging.Valid() && fJournal.Valid(); }
  // The staging folder's absolute path, where the expansion writes.
  std::string StagingPath() const { return fBasePath + fStagingName; }

  // Moves the item `name` of the base folder aside now. False, with nothing changed, when there is
  // none or it cannot be moved.
  bool SetAside(const std::string& name);
  // Makes `name` free in the base folder for a new file of ours: a file, link, pipe, device or empty
  // folder there is removed without being opened. False when an item stays (another user's in a
  // shared folder, a folder with items).
  bool FreeName(const std::string& name);
  // Records that the file open at fd is about to take `name` in the base folder, so that a later
  // start removes it if the run is killed and leaves it there. Any thread; false when it cannot be
  // recorded (the file must then not take the name).
  bool ClaimFile(const std::string& name, int fd);

  // Moves every top-level item of the staging folder to its name in the base folder. An earlier
  // folder of that name takes the new items in, level by level; any other earlier item of a new
  // item's name is set aside first. True when all stand: once the new installation is on the disk,
  // the items set aside and the staging folder are removed on a thread of their own
  // (WaitForFinishing). False when anything cannot be set aside or placed: all is then undone.
  bool Commit();

  // Waits until the earlier items of every committed installation of this process are gone, then
  // removes their journals: called once the run is done with what it wrote beside them (its archive).
  static void WaitForFinishing();

  // Finishes or undoes the installations of ended runs of this user (their journals' locks are
  // free), before anything else is done: one whose settling was decided goes on that way; otherwise
  // one whose every new item stands under its name on the disk is finished, any other is undone,
  // at every level it reached. An earlier item whose name was taken again meanwhile is kept beside
  // it as "<name> (earlier)". A journal is removed only once nothing of its run is out of place and
  // that is on the disk; a damaged one is kept and not acted on. Notes for the debug log go to
  // notes. Counts the installations settled.
  static int RecoverEnded(std::vector<std::string>* notes = nullptr);

  // Test seam: the process kills itself outright just before its n-th step (a rename, removal,
  // sync, decision record or the journal's removal) of a placing or a settling, counted from this
  // call (0: never). A whole process can be given it as NERETHIX_KILL_AT_STEP=n.
  static void KillAtStep(long n);
  // Test seam: while it lives, sees each such step as it is about to be taken ("rename <path>",
  // "remove <path>", "sync", "record durable", "record undoing", "unlink journal"; paths relative
  // to the base folder), from any thread.
  class ScopedTrace {
  public:
    explicit ScopedTrace(std::function<void(const std::string&)> trace);
    ~ScopedTrace();
    ScopedTrace(const ScopedTrace&) = delete;
    ScopedTrace& operator=(const ScopedTrace&) = delete;

  private:
    std::function<void(const std::string&)> fPrevious;
  };

private:
  bool Undo();

  std::string fBasePath;  // ends in "/"
  Posix::UniqueFd fBase;
  InstallJournal::Identity fBaseId;
  Posix::UniqueFd fStaging;
  std::string fStagingName;
  InstallJournal fJournal;
  bool fCommitted = false;
};
