#pragma once
// The write-ahead record of one installation into one base folder: what it is about to set aside
// and place, when all is placed, and when the new installation is durable. It lives in the runs
// folder as "journal-<run id>-<n>", locked by the installation for as long as it is open, so the
// next start of any run of this user finds it and can tell an ended installation from a live one.
// Records are appended with one write each; a kill can cut only the last one short, and a record
// cut short counts as never written.

#include "PosixFile.h"

#include <string>
#include <sys/types.h>
#include <vector>

class InstallJournal {
public:
  enum class Op : char {
    kBase = 'b',      // name = the base folder's path, folder = "<dev>:<ino>", hidden = the boot id
    kStage = 's',     // name = the staging folder in the base folder (the last one counts)
    kAside = 'a',     // folder/name is about to move to folder/hidden
    kPlace = 'p',     // staging/folder/name is about to move to folder/name
    kOwnFile = 'f',   // name in the base folder is about to be a file of this run's (its archive)
    kPlaced = 'd',    // every item stands under its name
    kDurable = 'c',   // ... and the new installation is on the disk: the earlier items may go
  };
  struct Record {
    Op op;
    std::string folder;  // relative to the base folder, "" for the base itself
    std::string name;
    std::string hidden;
  };

  InstallJournal() = default;
  // A new journal, locked, that begins with the base folder's record. Valid() false when the runs
  // folder cannot be had: an installation then cannot be undone after a kill and must not start.
  InstallJournal(const std::string& basePath, dev_t dev, ino_t ino);
  InstallJournal(InstallJournal&&) = default;
  InstallJournal& operator=(InstallJournal&&) = default;

  bool Valid() const { return fFile.Valid(); }
  const std::vector<Record>& Records() const { return fRecords; }
  // Appends the records in one write, synced to the disk when asked; false when they are not all
  // written (they then count as never written and the caller must not act on them).
  bool Append(const std::vector<Record>& records, bool sync = false);
  // Removes the journal: the installation is finished or undone.
  void Remove();

  // The journal of an ended run, taken over (locked) and read; none when it is not one.
  static InstallJournal TakeEnded(int folderFd, const std::string& name);
  // The names of the journals in the runs folder open at folderFd.
  static std::vector<std::string> Names(int folderFd);
  // This boot of the machine: a journal written in the same boot lost nothing held in memory.
  static std::string BootId();

private:
  Posix::UniqueFd fFolder;
  Posix::UniqueFd fFile;
  std::string fName;
  std::vector<Record> fRecords;
};
