#pragma once
// Zip expansion: the one place where the program (and its ditto helper) turns an archive into files.
//
// Nothing is written outside the destination folder: entries with an absolute path or a ".."
// component, entries that would be written through a symbolic link (one from the archive or one
// already in the folder), links whose target leaves the folder, hard links, devices, pipes and
// sockets are refused. A link's target must be relative and may climb with leading ".." no higher
// than the folder. Set-id and sticky bits and write permission for others are dropped and the
// user's creation mask is applied (as the common archive tools do for a user), folders stay open to
// their owner, and owners are not restored. Files and folders keep the archive's dates, a folder's
// set once its content is written. A file appears under its name only once all of its data is written and checked.
// A refused or failed entry does not stop the expansion of the others, but the result is a failure.
// "__MACOSX/" entries (the resource forks macOS keeps beside a zip's files) are passed over.
// An archive that expands to more than 1100 times its own size (more than deflate can give, so its
// entries overlap) is refused as a zip bomb: the expansion stops there and fails.
// What the archive says of itself holds: an archive whose directory lacks entries its end record
// announces, or whose declared sizes together exceed the free space of the folder's file system,
// is refused before anything is written; fewer entries found than announced fail the expansion;
// no entry writes past its declared size, nor all of them past the directory's declared total.
// The end of an archive is read as the common zip readers read it: bytes in front of the zip (a
// self-extracting stub) whose offsets count from the zip, another end record inside the comment,
// a comment cut short by the file's end, and end record fields that defer to zip64 records.

#include <cstdint>
#include <functional>
#include <string>

namespace Archive {

struct Progress {
  int64_t bytesDone = 0;    // position reached in the archive file
  int64_t bytesTotal = 0;   // the archive file's length
  int64_t entriesDone = 0;  // entries handled so far, written or not
};

struct ExpandOptions {
  // Called after every entry and every few megabytes of data, on the expanding thread (with
  // several threads, from one of them at a time). Returning false stops the expansion, which then
  // fails with cancelled set: the caller's stop.
  std::function<bool(const Progress&)> progress;
  // When set, the archive is the file's bytes passed through decode, block by block with the
  // block's offset in the file: a stored form of the zip is expanded without being decoded on disk first.
  std::function<void(char* data, size_t size, int64_t offset)> decode;
};

struct ExpandResult {
  bool ok = false;           // the archive was read to its end and every entry was written
  bool cancelled = false;    // the progress callback stopped it
  bool cutShort = false;     // stopped before the archive's end: damaged, or refused as a zip bomb
  int64_t entriesWritten = 0;
  int64_t entriesFailed = 0;  // refused, or not written whole
  std::string error;          // the first failure, with the entry's name; "" when ok
};

// Expands the zip archive into folder, creating the folder (and its parents) when missing. Items
// already in the folder stay unless an entry replaces a file or link of the same name.
ExpandResult ExpandZip(const std::string& archivePath, const std::string& folder,
                       const ExpandOptions& options = {});

// The same expansion on several threads (0: one per core the process may run on), each writing
// its own runs of consecutive entries with the same refusals. bytesDone of the progress estimates
// the archive bytes handled by all of them and never goes back.
ExpandResult ExpandZipParallel(const std::string& archivePath, const std::string& folder,
                               const ExpandOptions& options = {}, int threads = 0);

// The zip reader turns every entry's date into local time. Without TZ the C library checks
// /etc/localtime again on each conversion under a process-wide lock, which expansions on several
// threads then mostly wait on. Called once at program start, before any other thread runs: names
// the same zone in TZ (when TZ is unset) so that it is read once. Changes to /etc/localtime during
// the run are then no longer seen.
void PinLocalTimeZone();

}  // namespace Archive
