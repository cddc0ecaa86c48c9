/*
 * Bounded waits for tests: a condition polled until it holds, a child process's end, and a
 * descriptor becoming readable. Each fails the test once its deadline passes, naming what it
 * waited for and for how long. ChildEnds waits on a pidfd through Readable where the kernel gives
 * one, and otherwise polls waitpid through WaitUntil. Span formats the deadline for every failure
 * message.
 */
#include "Deadline.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/syscall.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace Deadline {

namespace {

// Whole seconds print as seconds and anything else as milliseconds: 60000 gives "60 s", 50 gives
// "50 ms", 1500 gives "1500 ms".
std::string Span(std::chrono::milliseconds d) {
  return d.count() % 1000 ? std::to_string(d.count()) + " ms" : std::to_string(d.count() / 1000) + " s";
}

}  // namespace

bool WaitUntil(const std::function<bool()>& done, const std::string& what, std::chrono::milliseconds within) {
  const auto end = std::chrono::steady_clock::now() + within;
  // Short pauses first, so that a wait that ends soon costs little; then no busier than every 20 ms.
  for (auto pause = std::chrono::microseconds(200);; pause = std::min(pause * 2, std::chrono::microseconds(20000))) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) break;
    // The pause doubles from 200 µs (200, 400, … 12800 µs) and stays at the 20 ms cap from the
    // eighth sleep on.
    std::this_thread::sleep_for(pause);
  }
  // One last check after the deadline, so a condition that came true during the final sleep still
  // counts as success.
  if (done()) return true;
  ADD_FAILURE() << "waited " << Span(within) << " for " << what;
  return false;
}

bool ChildEnds(pid_t child, int* status, const std::string& what, std::chrono::milliseconds within) {
  int local = 0;
  // A null status still needs somewhere for waitpid to write.
  int* out = status ? status : &local;
  const std::string named = what + " (process " + std::to_string(child) + ")";
  // The child's end wakes the wait at once: kill matrices wait for thousands of children.
  const int handle = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  if (handle >= 0) {
    const bool ended = Readable(handle, named + " to end; killed it", within);
    ::close(handle);
    // The kill comes before the blocking waitpid so a child that outlived the deadline cannot hold
    // that wait; *status then reports the SIGKILL.
    if (!ended) ::kill(child, SIGKILL);
    pid_t got;
    // Retried only on EINTR; any other error leaves got negative and is reported below.
    while ((got = ::waitpid(child, out, 0)) < 0 && errno == EINTR) {
    }
    // After a timeout Readable has already added the failure, so only a failed reap of a child
    // that ended adds one here.
    if (ended && got != child) ADD_FAILURE() << "could not wait for " << named;
    return ended && got == child;
  }
  pid_t got = 0;
  const bool ended = WaitUntil(
      [&] {
        got = ::waitpid(child, out, WNOHANG);
        // 0 means still running, and EINTR counts as still running too; a reaped pid or any other
        // error ends the wait, and got tells which.
        return got != 0 && !(got < 0 && errno == EINTR);
      },
      named + " to end; killed it", within);
  // Ended also covers a waitpid error, so got is compared with child before calling it success.
  if (ended) {
    if (got == child) return true;
    ADD_FAILURE() << "could not wait for " << named;
    return false;
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, out, 0);
  return false;
}

bool Readable(int fd, const std::string& what, std::chrono::milliseconds within) {
  const auto end = std::chrono::steady_clock::now() + within;
  for (;;) {
    // The remaining time is recomputed on each pass, so a poll interrupted by a signal resumes
    // with what is left, not the full span.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    // A negative remainder is clamped to 0, making poll a check that does not block instead of an
    // endless wait (-1).
    const int n = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (n > 0) return true;
    // With no time left, an interrupted poll falls through and is reported as a poll failure
    // rather than as a timeout.
    if (n < 0 && errno == EINTR && left.count() > 0) continue;
    if (n < 0) {
      ADD_FAILURE() << "could not wait for " << what << ": poll failed";
      return false;
    }
    ADD_FAILURE() << "waited " << Span(within) << " for " << what;
    return false;
  }
}

}  // namespace Deadline
