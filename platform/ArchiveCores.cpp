/*
 * Counts the cores this process may use: the size of its scheduler affinity mask, lowered by the
 * smallest cgroup v2 CPU quota found from its own cgroup up to the hierarchy's root. A quota only
 * lowers the count, and when the mask cannot be read the quota stands alone; the result is never
 * below 1.
 */
#include "ArchiveInternal.h"
#include "PosixFile.h"

#include <fcntl.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

namespace Archive {
namespace {

std::string ReadSmallFile(const std::string& path) {
  std::string text;
  Posix::UniqueFd fd = Posix::Open(path, O_RDONLY);
  if (!fd || !Posix::ReadToEnd(fd.Get(), text)) return "";
  return text;
}

int AffinityCores() {
  // A mask sized for the machine's possible cores, so that large machines are counted too.
  for (int possible = 1024; possible <= (1 << 16); possible *= 4) {
    cpu_set_t* set = CPU_ALLOC(possible);
    if (!set) break;
    const size_t size = CPU_ALLOC_SIZE(possible);
    CPU_ZERO_S(size, set);
    const bool ok = ::sched_getaffinity(0, size, set) == 0;
    const int count = ok ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (ok) return count;
    if (errno != EINVAL) break;
  }
  return static_cast<int>(std::thread::hardware_concurrency());
}

// Where the cgroup v2 hierarchy is mounted ("" when it is not).
std::string Cgroup2Mount() {
  std::istringstream lines(ReadSmallFile("/proc/self/mountinfo"));
  for (std::string line; std::getline(lines, line);) {
    const size_t dash = line.find(" - ");
    // The filesystem type follows the " - " separator; of the fields before it, the fifth is the
    // mount point.
    if (dash == std::string::npos || line.compare(dash + 3, 8, "cgroup2 ") != 0) continue;
    std::istringstream fields(line.substr(0, dash));
    std::string skip, mountPoint;
    fields >> skip >> skip >> skip >> skip >> mountPoint;
    return mountPoint;
  }
  return "";
}

// The lowest CPU quota on the way from the process's cgroup up to the hierarchy's root; 0 for none.
int CgroupCores() {
  const std::string mount = Cgroup2Mount();
  if (mount.empty()) return 0;
  std::istringstream lines(ReadSmallFile("/proc/self/cgroup"));
  std::string group;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("0::", 0) == 0) group = line.substr(3);
  // A path that is relative or climbs with "/.." could lead outside the mount, so it counts as no
  // quota.
  if (group.empty() || group[0] != '/' || group.find("/..") != std::string::npos) return 0;
  int lowest = 0;
  for (;;) {
    const int cores = CoresOfCpuMax(ReadSmallFile((group == "/" ? mount : mount + group) + "/cpu.max"));
    if (cores > 0) lowest = lowest == 0 ? cores : std::min(lowest, cores);
    if (group.size() <= 1) break;
    // Each pass drops the last component, for example "/a/b" to "/a" to "/"; keeping index 1
    // leaves the root as "/" rather than "".
    group.erase(std::max<size_t>(group.rfind('/'), 1));
  }
  return lowest;
}

}  // namespace

int CoresOfCpuMax(const std::string& text) {
  std::istringstream fields(text);
  std::string quota;
  long long period = 0;
  // "max" means no limit. For "150000 100000" the quota rounds up to (150000 + 99999) / 100000 = 2
  // cores, capped at 65536.
  if (!(fields >> quota >> period) || quota == "max" || period <= 0) return 0;
  char* end = nullptr;
  const long long q = std::strtoll(quota.c_str(), &end, 10);
  // Trailing characters such as "12x" or a negative quota give no limit.
  if (*end != '\0' || q <= 0) return 0;
  return static_cast<int>(std::min<long long>((q + period - 1) / period, 1 << 16));
}

int UsableCores() {
  int cores = AffinityCores();
  const int quota = CgroupCores();
  if (quota > 0) cores = cores > 0 ? std::min(cores, quota) : quota;
  return std::max(1, cores);
}

}  // namespace Archive
