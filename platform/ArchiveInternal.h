#pragma once
// What only the archive module's own files (and their tests) use: not for its callers.

#include "Archive.h"

#include <atomic>
#include <cstdint>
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

// How the parallel expansion runs the one expander on a part of the archive.
struct RunOptions {
  // Read the entries through the archive's central directory (the reader that seeks).
  bool seekable = false;
  // Read the directory and the first entry's header, write nothing: whether the reader accepts them.
  bool firstHeaderOnly = false;
  // Bytes written by several expansions of one archive together, held against the one zip-bomb
  // limit; none: the expansion counts its own.
  std::shared_ptr<std::atomic<int64_t>> sharedBytesWritten;
  // Read the archive as its first viewCut bytes followed by viewTail (a central directory of some
  // of its entries and an end record) instead of the whole file, so that an expansion walks only
  // those entries, and inflates deflated entries itself where they agree with their records.
  // Implies seekable.
  std::shared_ptr<const std::string> viewTail;
  int64_t viewCut = 0;
  // Folder dates go there, to be set once every expansion is done; none: set at the end of this one.
  std::shared_ptr<FolderTimes> folderTimes;
};

ExpandResult ExpandRun(const std::string& archivePath, const std::string& folder, const ExpandOptions& options,
                       const RunOptions& run);

}  // namespace Archive
