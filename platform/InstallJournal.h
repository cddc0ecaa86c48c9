#pragma once
// The write-ahead record of one installation into one base folder: what it is about to set aside
// and place, with the identity of each item it moves, and how its settling was decided. It lives in
// the runs folder as "journal-<run id>-<n>", locked by the installation for as long as it is open,
// so the next start of any run of this user finds it and can tell an ended installation from a
// live one.
//
// A record is one line ended by a line feed and closed by a checksum of its own. A kill can cut only
// the last line short (no line feed yet): that record counts as never written, and its bytes are cut
// off when the journal is taken over, before anything is appended. A whole line whose checksum or
// fields are wrong was damaged on the disk or written by someone else: the journal is then Damaged()
// and must not be acted on. No bytes make reading throw; a journal is never larger than a start
// reads, since Append refuses to grow it past kLimit.

#include "PosixFile.h"

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class InstallJournal {
public:
  // What an item was when it was recorded: a rename keeps all three. The birth time (nanoseconds,
  // 0 where the file system keeps none) tells an inode number used again from the item recorded.
  // Where the file system keeps no stable numbers (FUSE, FAT, network shares) none of it proves
  // anything after a remount.
  struct Identity {
    uint64_t dev = 0;
    uint64_t ino = 0;
    uint64_t birth = 0;
    bool Known() const { return ino != 0; }
    bool operator==(const Identity&) const = default;
  };
  enum class Op : char {
    kBase = 'b',      // name = the base folder's path, id = the base folder's identity; always the first
    kStage = 's',     // name = the staging folder in the base folder; id unknown until it is made
    kAside = 'a',     // folder/name (the item id) is about to move to folder/hidden
    kPlace = 'p',     // staging/folder/name (the item id) is about to move to folder/name
    kOwnFile = 'f',   // the file id of this run's is about to take name in the base folder (its archive)
    kPlanned = 'l',   // the placing's plan ends here: every placement is recorded above
    kDurable = 'c',   // decided: the new installation is on the disk, the earlier items go
    kUndoing = 'u',   // decided: the earlier installation comes back
  };
  struct Record {
    Op op;
    std::string folder;  // relative to the base folder, "" for the base itself
    std::string name;
    std::string hidden;
    Identity id;
  };
  // The names the journal's records may give a set-aside item and the staging folder; followed by
  // the journal's run id, so a name of another run's is never taken for one of its own.
  static const std::string kAsidePrefix;
  static const std::string kStagePrefix;
  // The largest journal a start reads; a run's records never make one larger.
  static const size_t kLimit;

  InstallJournal() = default;
  // A new journal, locked, that begins with the base folder's record. Valid() false when the runs
  // folder cannot be had: an installation then cannot be undone after a kill and must not start.
  InstallJournal(const std::string& basePath, const Identity& base);
  InstallJournal(InstallJournal&& other) noexcept;
  InstallJournal& operator=(InstallJournal&& other) noexcept;

  bool Valid() const { return fFile.Valid(); }
  // The run id its name carries: the run's names in the base folder carry it too.
  std::string RunId() const { return RunOf(fName); }
  // What the journal read wrong, "" when every whole record is sound.
  const std::string& Damaged() const { return fDamage; }
  const std::vector<Record>& Records() const { return fRecords; }
  // Appends the records in one write, synced to the disk when asked; false when they are not all
  // written, or would make the journal larger than kLimit (they then count as never written and the
  // caller must not act on them). Any thread.
  bool Append(const std::vector<Record>& records, bool sync = false);
  // Removes the journal: the installation is finished or undone, and that is on the disk.
  void Remove();

  // The journal of an ended run, taken over (locked) and read; none when it is not one. A journal
  // that cannot be read whole (too large, a read error) comes back Damaged().
  static InstallJournal TakeEnded(int folderFd, const std::string& name);
  // The names of the journals in the runs folder open at folderFd.
  static std::vector<std::string> Names(int folderFd);
  // The run id in a journal's name ("" for any other name).
  static std::string RunOf(const std::string& name);
  // The fields of one line without its line feed, its checksum not looked at (a start checks the
  // checksum first); false when they are not a record's. Never throws, whatever the bytes.
  static bool ParseFields(const std::string& line, Record& out);

private:
  Posix::UniqueFd fFolder;
  Posix::UniqueFd fFile;
  std::string fName;
  std::vector<Record> fRecords;
  std::string fDamage;
  std::mutex fAppending;
};
