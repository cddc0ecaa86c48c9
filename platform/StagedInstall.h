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
// what was there; a kill leaves the journal, and the next start finishes what had been placed on a
// disk that kept it, and undoes everything else.

#include "InstallJournal.h"
#include "PosixFile.h"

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
  // shared folder, a folder with items). A file of ours that the run then leaves there is removed
  // when a later start settles a killed run.
  bool FreeName(const std::string& name);

  // Moves every top-level item of the staging folder to its name in the base folder. An earlier
  // folder of that name takes the new items in, level by level; any other earlier item of a new
  // item's name is set aside first. True when all stand: once the new installation is on the disk,
  // the items set aside and the staging folder are removed on a thread of their own
  // (WaitForFinishing). False when anything cannot be set aside or placed: all is then undone.
  bool Commit();

  // Waits until the earlier items of every committed installation of this process are gone.
  static void WaitForFinishing();

  // Finishes or undoes the installations of ended runs of this user (their journals' locks are
  // free): a run that had placed everything on a disk that kept it is finished, any other is
  // undone, at every level it reached. An earlier item whose name was taken again meanwhile is kept
  // beside it as "<name> (earlier)". A journal is removed only once nothing of its run is out of
  // place. Notes for the debug log go to notes. Counts the installations settled.
  static int RecoverEnded(std::vector<std::string>* notes = nullptr);

  // Test seam: the process kills itself outright just before its n-th rename or removal of a
  // placing or of the earlier items' removal, counted from this call (0: never). A whole process
  // can be given it as NERETHIX_KILL_AT_STEP=n.
  static void KillAtStep(long n);

private:
  bool Undo();

  std::string fBasePath;  // ends in "/"
  Posix::UniqueFd fBase;
  Posix::UniqueFd fStaging;
  std::string fStagingName;
  InstallJournal fJournal;
  bool fCommitted = false;
};
