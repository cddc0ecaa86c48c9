#pragma once
// What only the archive module's own files (and their tests) use: not for its callers.

#include <string>

namespace Archive {

// The number of cores this process may run on: its affinity mask, lowered to the control group's
// CPU quota where one is set (cgroup v2 "cpu.max", rounded up). At least 1.
int UsableCores();
// The cores a cgroup v2 "cpu.max" text allows ("quota period", rounded up); 0 for "max" or a text
// that is not of that form.
int CoresOfCpuMax(const std::string& text);

}  // namespace Archive
