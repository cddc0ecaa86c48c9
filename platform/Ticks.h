#pragma once
// The tick clock: a monotonic count of 1/60 seconds. Tests replace the source with a fake clock.

#include "ScopedSwap.h"

#include <cstdint>
#include <functional>

int64_t Ticks();

namespace TickClock {
// Replaces the clock source while the object lives; the source before comes back when it ends.
class ScopedSource : ScopedSwap<std::function<int64_t()>> {
public:
  explicit ScopedSource(std::function<int64_t()> source);
};
}  // namespace TickClock
