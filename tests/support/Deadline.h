#pragma once
// Waits of a test that end: each has a deadline, and one that passes fails the test naming what it
// waited for, so a fault shows as a failure rather than as a test command that never ends.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace Deadline {

// Ample for a loaded two-core machine under the sanitizers, and far below the test command's limits.
constexpr std::chrono::seconds kWait{60};
// A child process may itself wait up to kWait for something before it ends.
constexpr std::chrono::seconds kChild{2 * kWait};

// Asks done again and again until it holds: true. False, with a test failure naming what, when
// within passes first.
bool WaitUntil(const std::function<bool()>& done, const std::string& what,
               std::chrono::milliseconds within = kWait);

// Reaps child and puts its wait status in *status: true. A child still running after within is
// killed and reaped (*status then tells the kill): false, with a test failure naming what.
bool ChildEnds(pid_t child, int* status, const std::string& what, std::chrono::milliseconds within = kChild);

// True once fd can be read without waiting (bytes, or the end of a pipe whose writers are gone);
// false, with a test failure naming what, after within.
bool Readable(int fd, const std::string& what, std::chrono::milliseconds within = kWait);

}  // namespace Deadline
