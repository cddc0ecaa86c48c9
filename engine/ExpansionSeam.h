#pragma once
// Test seam: a step run once, on the main thread in the expansion's wait, as soon as the expansion
// has handled a given number of entries; the expansion holds still until the step returns or
// throws. Lets a test press Quit, say, at a known moment in the middle of an installation.

#include "ScopedSwap.h"

#include <cstdint>
#include <functional>

namespace ExpansionSeam {

struct AfterEntries {
  int64_t entries = -1;  // negative: no step
  std::function<void()> step;
};

// The step installed now; none outside a test.
const AfterEntries& Current();

class ScopedAfterEntries : ScopedSwap<AfterEntries> {
public:
  ScopedAfterEntries(int64_t entries, std::function<void()> step);
};

}  // namespace ExpansionSeam
