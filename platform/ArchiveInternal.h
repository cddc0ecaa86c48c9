#pragma once
// What only the archive module's own files (and their tests) use: not for its callers.

#include <cstdint>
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

}  // namespace Archive
