#pragma once
// An installation that appears in its base folder only when whole. The payload is expanded into a
// staging folder of ours beside the target (same file system, made new, mode 0700); its top-level
// items take their names by rename once all of it is there. An earlier item of the same name is
// moved aside to a hidden name (never over anything) and removed only once every new item stands;
// whatever ends the run before that (a failure, a quit unwinding, a full disk) puts it back.
//
// The hidden names carry the process id: ".nxstage-<pid>-<n>" for the staging folder and
// ".nxaside-<pid>-<n>-<name>" for an item set aside. The staging folder goes only after every new
// item stands, so a run killed outright left an unfinished installation exactly when its staging
// folder is still there; RecoverStale reads that on the next run.

#include "PosixFile.h"

#include <string>
#include <vector>

class StagedInstall {
public:
  // Opens the base folder (made, with its parents, when missing) and makes the staging folder in
  // it. Ready() is false when either cannot be had; nothing is then changed.
  explicit StagedInstall(const std::string& baseFolder);
  // Unless Commit succeeded: the staging folder and whatever was placed go, and the items set
  // aside return to their names.
  ~StagedInstall();
  StagedInstall(const StagedInstall&) = delete;
  StagedInstall& operator=(const StagedInstall&) = delete;

  bool Ready() const { return fStaging.Valid(); }
  // The staging folder's absolute path, where the expansion writes.
  std::string StagingPath() const { return fBasePath + fStagingName; }
  // The base folder, open for the caller's own work in it.
  int BaseFd() const { return fBase.Get(); }

  // Moves the item `name` of the base folder aside now. False, with nothing changed, when there is
  // none or it cannot be moved (its hidden name would be too long, the folder refuses).
  bool SetAside(const std::string& name);
  // Makes `name` free in the base folder for a new file of ours: a file, link, pipe, device or empty
  // folder there is removed without being opened. False when an item stays (another user's in a
  // shared folder, a folder with items).
  bool FreeName(const std::string& name);

  // Moves every top-level item of the staging folder to its name in the base folder. An earlier
  // folder of that name (not one set aside with SetAside: that is gone by then) takes the new items in, level by
  // level; any other earlier item of a new item's name is set aside first (one that cannot be set
  // aside is removed, as a replaced item always was). True when all stand: the staging folder and
  // the items set aside are then removed. False when one cannot be placed: the items placed go back
  // to the staging folder and the rest is undone as the destructor does.
  bool Commit();

  // Clears what runs of this user that no longer live left in baseFolder: a set-aside item returns
  // to its name when its run had not finished (its staging folder is still there) and the name is
  // free, and is removed when its run had finished; staging folders and half-written ".nxpart-"
  // files are removed. Items of live processes and of other users are left. Counts the items cleared.
  static int RecoverStale(const std::string& baseFolder);

private:
  struct Item {
    std::string folder;  // relative to the base folder ("" for the base itself)
    std::string name;    // the name it has (placed) or had and gets back (set aside)
    std::string hidden;  // the name it has while set aside
  };
  // Moves the items of fromDir into toDir, which is folder in the base folder.
  bool Place(int fromDir, int toDir, const std::string& folder);
  void Undo();

  std::string fBasePath;  // ends in "/"
  Posix::UniqueFd fBase;
  Posix::UniqueFd fStaging;
  std::string fStagingName;
  std::vector<Item> fAside;
  std::vector<Item> fPlaced;
  bool fCommitted = false;
};
