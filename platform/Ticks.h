#pragma once
// The tick clock: a monotonic count of 1/60 seconds. Tests replace the source with a fake clock.

#include <cstdint>
#include <functional>

int64_t Ticks();

namespace TickClock {
// Replaces the clock source; an empty function restores the real one.
void SetSource(std::function<int64_t()> source);
}  // namespace TickClock
