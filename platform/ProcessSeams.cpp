/*
 * Reads three environment variables as process test hooks: a self-stop by SIGSTOP, a non-negative
 * entry count to hold after, and the presence of a release file.
 */
#include "ProcessSeams.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace ProcessSeams {

void StopHereIfAsked() {
  const char* stop = std::getenv("NERETHIX_STOP_BEFORE_APPLICATION");
  if (stop && std::strcmp(stop, "1") == 0) ::raise(SIGSTOP);
}

int64_t HoldAfterEntries() {
  const char* value = std::getenv("NERETHIX_HOLD_AFTER_ENTRIES");
  if (!value || !*value) return -1;
  char* end = nullptr;
  const long long n = std::strtoll(value, &end, 10);
  // Trailing text or a negative number gives -1: "12x" stops strtoll at x.
  return *end == '\0' && n >= 0 ? n : -1;
}

bool HoldReleased() {
  const char* file = std::getenv("NERETHIX_HOLD_RELEASE");
  struct stat st {};
  return file && *file && ::lstat(file, &st) == 0;
}

}  // namespace ProcessSeams
