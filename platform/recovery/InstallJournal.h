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
// fields are wrong, or a record where no run writes one (a second base, a second end of the plan, a
// second decision, a set-aside after the plan, a second record of one placed or held item), was
// damaged on the disk or written by someone else:
// the journal is then Damaged() and must not be acted on. No bytes make reading throw; a journal is
// never larger than a start reads, since Append refuses to grow it past kLimit.
//
// The records are held as their lines' bytes and an index of where each line starts, and decoded
// when asked for: a journal of millions of short records takes little more memory than its size.

#include "PosixFile.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

class InstallJournal {
public:
  // What an item was when it was recorded: a rename keeps it all. The birth time (nanoseconds, 0
  // where the file system keeps none) tells an inode number used again from the item recorded, as
  // does handle, a hash of the item's file handle (name_to_handle_at), which carries the inode's
  // generation on ext4, XFS and btrfs (0 when unknown). Where the file system keeps no stable
  // numbers (FUSE, FAT, network shares) none of it proves anything after a remount.
  struct Identity {
    uint64_t dev = 0;
    uint64_t ino = 0;
    uint64_t birth = 0;
    uint64_t handle = 0;
    bool Known() const { return ino != 0; }
    bool operator==(const Identity&) const = default;
  };
  // What an item looked like when it was recorded: kind 0 unknown, 1 file, 2 folder, 3 link, 4 other;
  // mtime in whole seconds.
  // sum: where numbers do not last, what proves a file or link the run's: 1 + a 64-bit checksum of
  // its bytes (a link's, of its target); 0 when not read. The time is kept, never compared: a disk
  // may read it back with another offset (FAT).
  struct Sign {
    uint8_t kind = 0;
    uint64_t size = 0;
    int64_t mtime = 0;
    uint64_t sum = 0;
    bool Known() const { return kind != 0; }
    bool operator==(const Sign&) const = default;
  };
  enum class Op : char {
    kBase = 'b',      // name = the base folder's path, id = its identity; hidden empty (earlier
                      // versions named the disk there, unread); always the first, and only there
    kStage = 's',     // name = the staging folder in the base folder; id unknown until it is made
    kAside = 'a',     // folder/name (the item id) is about to move to folder/hidden
    kPlace = 'p',     // staging/folder/name (the item id) is about to move to folder/name
    kHeld = 'h',      // folder/name is an item inside an item the run places, where it will stand
    kOwnFile = 'f',   // the file id of this run's is about to take name in the base folder (its archive)
    kPlanned = 'l',   // the placing's plan ends here: every set-aside, placement and staging folder is above
    kDurable = 'c',   // decided: the new installation is on the disk, the earlier items go
    kUndoing = 'u',   // decided: the earlier installation comes back (one decision at most a journal)
    kRestoring = 'r',  // undoing: nothing of the run's stands at a placed name any more; the earlier
                       // items come back to their names
    kSettled = 'z',    // settled: no name of the run's stands any more but its emptied staging
                       // folders, which go next; only those and its own files may be left
  };
  struct Record {
    Op op;
    std::string folder;  // relative to the base folder, "" for the base itself
    std::string name;
    std::string hidden;
    Identity id;
    Sign sign = {};  // defaulted here, so that a record made without it need not name it
  };

  // The records of a journal, decoded one at a time when asked for. Each was checked when it was
  // read or appended, so decoding does not fail; should it ever, it gives a record that matches
  // nothing a caller looks for: op kPlanned, every field empty.
  class List {
  public:
    size_t size() const { return fStarts.size(); }
    bool empty() const { return fStarts.empty(); }
    Record operator[](size_t i) const;
    // The op alone, without decoding the rest.
    Op OpAt(size_t i) const { return static_cast<Op>(fBytes[fStarts[i]]); }
    // The folder field alone, decoded into folder: cheaper than the whole record.
    bool FolderAt(size_t i, std::string& folder) const;
    Record front() const { return (*this)[0]; }

    // Gives records by value: `for (const Record& r : list)` holds each for its turn.
    class iterator {
    public:
      using iterator_concept = std::forward_iterator_tag;
      using iterator_category = std::input_iterator_tag;
      using value_type = Record;
      using difference_type = std::ptrdiff_t;
      using reference = Record;
      struct pointer {
        Record r;
        const Record* operator->() const { return &r; }
      };
      iterator() = default;
      Record operator*() const { return (*fList)[fAt]; }
      pointer operator->() const { return {**this}; }
      iterator& operator++() {
        ++fAt;
        return *this;
      }
      iterator operator++(int) {
        iterator was = *this;
        ++fAt;
        return was;
      }
      bool operator==(const iterator& other) const { return fAt == other.fAt; }

    private:
      friend class List;
      iterator(const List* list, size_t at) : fList(list), fAt(at) {}
      const List* fList = nullptr;
      size_t fAt = 0;
    };
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, size()}; }

  private:
    friend class InstallJournal;
    std::string fBytes;              // the whole lines, line feeds and checksums kept
    std::vector<uint32_t> fStarts;   // where each line starts in fBytes (kLimit fits 32 bits)
  };

  // The names the journal's records may give a set-aside item and the staging folder; followed by
  // the journal's run id, so a name of another run's is never taken for one of its own.
  static const std::string kAsidePrefix;
  static const std::string kStagePrefix;
  // The largest journal a start reads; a run's records never make one larger.
  static const size_t kLimit;
  // The most bytes the records that may follow a plan take (the decisions, a few files of the
  // run's): a plan appended with this in reserve leaves room for them.
  static const size_t kTail;
  // Lowers the limit, for Append and TakeEnded, in this process while it lives: tests reach it with
  // small journals.
  class ScopedLimit {
  public:
    explicit ScopedLimit(size_t limit);
    ~ScopedLimit();
    ScopedLimit(const ScopedLimit&) = delete;
    ScopedLimit& operator=(const ScopedLimit&) = delete;

  private:
    size_t fPrevious;
  };

  InstallJournal() = default;
  // A new journal, locked, that begins with the base folder's record, under a run id of its own
  // (RunId()) that no other installation has, in this process or any other. Valid() false when the
  // runs folder cannot be had: an installation then cannot be undone after a kill and must not start.
  InstallJournal(const std::string& basePath, const Identity& base);
  InstallJournal(InstallJournal&& other) noexcept;
  InstallJournal& operator=(InstallJournal&& other) noexcept;

  bool Valid() const { return fFile.Valid(); }
  // The run id its name carries: the run's names in the base folder carry it too.
  std::string RunId() const { return RunOf(fName); }
  // Its name in the runs folder.
  const std::string& Name() const { return fName; }
  // What the journal read wrong, "" when every whole record is sound.
  const std::string& Damaged() const { return fDamage; }
  // The records read or appended; of a damaged journal, those before the damage.
  const List& Records() const { return fList; }
  // Appends the records in one write, synced to the disk when asked; false when they are not all
  // written (they then count as never written and the caller must not act on them). Nothing is
  // written, and errno says why, when the journal with them and reserve more bytes would be larger
  // than kLimit (EFBIG); when they stand where no run writes them, such as a second decision or a
  // placement after the plan, or carry a sign of no kind known, or the journal is damaged (EINVAL);
  // when they cannot be held (ENOMEM).
  // Any thread.
  bool Append(const std::vector<Record>& records, bool sync = false, size_t reserve = 0);
  // Removes the journal: the installation is finished or undone, and that is on the disk.
  void Remove();

  // The journal of an ended run, taken over (locked) and read; none when it is not one. A journal
  // that cannot be read whole (too large, a read error, more than memory holds) comes back
  // Damaged(). It takes the journal's size in memory and 4 bytes a record.
  static InstallJournal TakeEnded(int folderFd, const std::string& name);
  // The names of the journals in the runs folder open at folderFd.
  static std::vector<std::string> Names(int folderFd);
  // The base record of the journal `name`, taken or not, read from its first line alone; false when
  // that line is not a sound base record. It tells which folder a journal is about without reading
  // the rest, and proves nothing.
  static bool BaseOf(int folderFd, const std::string& name, Record& base);
  // The run id in a journal's name ("" for any other name).
  static std::string RunOf(const std::string& name);
  // The fields of one line without its line feed, its checksum not looked at (a start checks the
  // checksum first); false when they are not a record's. Never throws, whatever the bytes.
  static bool ParseFields(const std::string& line, Record& out);

private:
  // Where the next record may stand, by those before it.
  struct Order {
    size_t records = 0;
    bool planned = false;
    bool decided = false;
    bool undoing = false;
    bool restoring = false;
    bool settled = false;
    // False when a record of op may not come next; else counts it in.
    bool Take(Op op);
  };

  Posix::UniqueFd fFolder;
  Posix::UniqueFd fFile;
  std::string fName;
  List fList;
  Order fOrder;
  std::string fDamage;
  std::mutex fAppending;
};
