#pragma once
// What only the archive module's own files (and their tests) use: not for its callers.

#include "Archive.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <time.h>

namespace Archive {

// The number of cores this process may run on: its affinity mask, lowered to the control group's
// CPU quota where one is set (cgroup v2 "cpu.max", rounded up). At least 1.
int UsableCores();
// The cores a cgroup v2 "cpu.max" text allows ("quota period", rounded up); 0 for "max" or a text
// that is not of that form.
int CoresOfCpuMax(const std::string& text);

using Decode = std::function<void(char*, size_t, int64_t)>;

// What a zip's end record and central directory say about it, read before anything is written.
// The end record taken is the one other readers take: the last whose comment reaches exactly to the
// file's end and whose directory is where it says; else the last whose directory is where it says
// (its comment followed by other bytes, or cut short by the file's end); else the one whose
// directory is where it says once the bytes in front of the zip (a self-extracting stub) are
// counted, the fewest such bytes first. A directory is where it says when its first record stands
// there, within the file before the end records, and points at a local header (an empty one: right
// before the end records). When no end record's directory is anywhere, the last end record whose
// comment fits (else the last one) is taken as it is, to tell what is missing.
struct Survey {
  bool endFound = false;
  int64_t endAt = 0;                // where the end record lies in the file
  unsigned char end[22] = {};       // the end record (without its comment)
  bool zip64 = false;               // zip64 end records stand before it and were read
  unsigned char record64[56] = {};  // the zip64 end record, when zip64
  // Bytes in front of the zip (a self-extracting stub): the archive's offsets (its directory's,
  // its local headers', its zip64 locator's) count from the byte after them.
  int64_t prefix = 0;
  uint64_t announced = 0, cdStart = 0, cdSize = 0;  // from the zip64 record when there is one
  int64_t records = 0;  // records found where the directory is said to lie
  // Entries a reader must give: the announced count less records that list an entry already listed;
  // -1 without an end record.
  int64_t expected = -1;
  // The uncompressed sizes of the directory's records added up (saturating); -1 without an end record.
  int64_t declared = -1;
  // The archive reader is to be shown the zip alone (Frame): bytes stand in front of it, its end
  // record is not the last one in the file or not the file's end, bytes stand between its directory
  // and its end records, or its end record's fields disagree with its zip64 record's. False when the
  // file is read as it is: a plain archive, or one whose directory is nowhere.
  bool reframe = false;
};
// Reads the archive open at fd (its bytes passed through decode when set).
Survey SurveyZip(int fd, const Decode& decode);
// Why an expansion of the surveyed archive into folder must not begin ("" when it may): its
// directory lacks entries its end record announces, or the disk lacks room for what it declares.
std::string Refusal(const Survey& survey, const std::string& folder);
// "" when a file system holding folder (or its nearest existing parent) has room for bytes more;
// else the error to report. Nothing is checked when no parent can be looked at.
std::string NoRoomFor(int64_t bytes, const std::string& folder);

// The dates of the folders an expansion writes, set once all entries are written (writing a
// folder's content changes its date). Expansions on several threads add to one list.
class FolderTimes {
 public:
  void Add(std::string path, const timespec& modified);
  // Sets every folder's date below the folder root, never following a link; folders that are
  // gone or replaced by something else are passed over.
  void Apply(int root);

 private:
  std::mutex fLock;
  std::vector<std::pair<std::string, timespec>> fFolders;
};

// How an expansion runs the one expander on an archive or a part of it.
struct RunOptions {
  // Read the entries through the archive's central directory (the reader that seeks); else one
  // after the other from the first.
  bool seekable = false;
  // Read the directory and the first entry's header, write nothing: whether the reader accepts them.
  bool firstHeaderOnly = false;
  // Bytes written by several expansions of one archive together, held against the one zip-bomb
  // limit; none: the expansion counts its own.
  std::shared_ptr<std::atomic<int64_t>> sharedBytesWritten;
  // Where the zip begins in the file: the reader is shown the file from there on, every offset
  // counted from there (the bytes before, a self-extracting stub, are not shown).
  int64_t viewStart = 0;
  // Show the reader the zip's first viewCut bytes followed by viewTail instead of the whole file:
  // a central directory of some of its entries and end records, so that an expansion walks only
  // those entries, and inflates deflated entries itself where they agree with their records; or
  // plain end records right after the whole directory (Frame).
  std::shared_ptr<const std::string> viewTail;
  int64_t viewCut = 0;
  // Entries the reader must give (-1: any number): fewer fail the expansion.
  int64_t expectedEntries = -1;
  // Bytes all entries together may write (-1: no bound but the zip-bomb ratio); the shared count
  // when sharedBytesWritten is set.
  int64_t declaredBytes = -1;
  // Folder dates go there, to be set once every expansion is done; none: set at the end of this one.
  std::shared_ptr<FolderTimes> folderTimes;
};

// For a surveyed archive to reframe, shows the reader the zip alone: from its first byte to its
// directory's end, then plain end records (of the surveyed count, size and place) without comment.
void Frame(const Survey& survey, RunOptions& run);

// A failed expansion that wrote nothing, for why.
ExpandResult Refused(std::string why);

ExpandResult ExpandRun(const std::string& archivePath, const std::string& folder, const ExpandOptions& options,
                       const RunOptions& run);

}  // namespace Archive
