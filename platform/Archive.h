#pragma once
// Zip expansion: the one place where the program (and its ditto helper) turns an archive into files.
//
// Nothing is written outside the destination folder: entries with an absolute path or a ".."
// component, entries that would be written through a symbolic link (one from the archive or one
// already in the folder), links whose target leaves the folder, hard links, devices, pipes and
// sockets are refused. A link's target must be relative and may climb with leading ".." no higher
// than the folder. Set-id and sticky bits and write permission for others are dropped, folders stay
// open to their owner, and owners are not restored. Files and folders keep the archive's dates, a folder's
// set once its content is written. A file appears under its name only once all of its data is written and checked.
// A refused or failed entry does not stop the expansion of the others, but the result is a failure.
// "__MACOSX/" entries (the resource forks macOS keeps beside a zip's files) are passed over.
// An archive that expands to more than 1100 times its own size (more than deflate can give, so its
// entries overlap) is refused as a zip bomb: the expansion stops there and fails.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Archive {

struct Progress {
  int64_t bytesDone = 0;    // position reached in the archive file
  int64_t bytesTotal = 0;   // the archive file's length
  int64_t entriesDone = 0;  // entries handled so far, written or not
};

struct ExpandOptions {
  // Called after every entry and every few megabytes of data; returning false stops the expansion,
  // which then fails. Called on the expanding thread.
  std::function<bool(const Progress&)> progress;
  // When set, it is asked for every entry, with the entry's number (from 0 in stored order) and
  // its place in the archive file: Expand it, Skip it as if it were absent, or Stop, which ends the
  // expansion as if the archive ended there. Several expansions of one archive can so share it.
  enum class Choice { Expand, Skip, Stop };
  std::function<Choice(int64_t index, int64_t position)> selectEntry;
  // Read the entries through the archive's central directory, seeking over those passed over.
  bool seekable = false;
  // Bytes written by several expansions of one archive together (the parallel one), held against
  // the one zip-bomb limit; none: the expansion counts its own.
  std::shared_ptr<std::atomic<int64_t>> sharedBytesWritten;
  // The parallel expansion's own: read the archive as its first viewCut bytes followed by viewTail
  // (a central directory of some of its entries and an end record) instead of the whole file, so
  // that an expansion walks only those entries. Implies seekable.
  std::shared_ptr<const std::string> viewTail;
  int64_t viewCut = 0;
  // When set, the archive is the file's bytes passed through decode, block by block with the
  // block's offset in the file: a stored form of the zip is expanded without being decoded on disk first.
  std::function<void(char* data, size_t size, int64_t offset)> decode;
  // The parallel expansion's own: folder dates go there, to be set once every thread is done.
  std::shared_ptr<class FolderTimes> folderTimes;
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

// The same expansion on several threads (0: one per core the process may run on), each writing its own run of consecutive
// entries with the same refusals. The progress callback is called from the expanding threads one
// at a time; bytesDone estimates the archive bytes handled by all of them and never goes back.
// selectEntry and seekable of options are the parallel expansion's own and are ignored.
ExpandResult ExpandZipParallel(const std::string& archivePath, const std::string& folder,
                               const ExpandOptions& options = {}, int threads = 0);

}  // namespace Archive
