#pragma once
// Test seams that a whole process is given through its environment, so that a process test can
// catch a run at a known moment instead of after a guessed time. Outside such a test none is set
// and each call does nothing.

#include <cstdint>

namespace ProcessSeams {

// NERETHIX_STOP_BEFORE_APPLICATION=1: the process stops itself (SIGSTOP) at this call until it is
// continued (SIGCONT). main calls it once the signal handlers are in and before the application
// object exists, so that a test can look at the process in that state.
void StopHereIfAsked();

// NERETHIX_HOLD_AFTER_ENTRIES=n: the number of entries after which the payload's expansion holds
// still until a quit is requested (or HoldReleased); -1 when no hold is asked for.
int64_t HoldAfterEntries();
// True once the file that NERETHIX_HOLD_RELEASE names exists: the hold then lets the run go on.
bool HoldReleased();

}  // namespace ProcessSeams
