#pragma once
// Test seam: a step run once, on the main thread in the expansion's wait, as soon as the expansion
// has handled a given number of entries; the expansion holds still until the step returns or
// throws. Lets a test press Quit, say, at a known moment in the middle of an installation.

#include "ScopedSwap.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace ExpansionSeam {

struct AfterEntries {
  int64_t entries = -1;  // negative: no step
  std::function<void()> step;
};

// The step installed now; none outside a test. A whole process given the hold setting
// (ProcessSeams::HoldAfterEntries) has one of its own: it reports "hold: expansion after <n>
// entries" and waits, the window alive, until a quit is requested or the hold is released.
const AfterEntries& Current();

class ScopedAfterEntries : ScopedSwap<AfterEntries> {
public:
  ScopedAfterEntries(int64_t entries, std::function<void()> step);
};

// One expansion's use of the installed step. Outside a test every call returns at once.
class Hold {
public:
  Hold() : fSeam(Current()) {}
  // On an expanding thread, after each entry: holds still, the first time the count is reached,
  // until the main thread released it.
  void AfterEntry(int64_t entriesDone);
  // On the main thread, in each pass of the wait: runs the step once an expanding thread is held,
  // then releases it (a quit the step asked for is thrown on from here).
  void Poll();
  // However the wait ends: no expanding thread stays held.
  void Release();

private:
  const AfterEntries fSeam;
  std::mutex fLock;
  std::condition_variable fChanged;
  bool fHeld = false;
  bool fTaken = false;
  bool fReleased = false;
};

}  // namespace ExpansionSeam
