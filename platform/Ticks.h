#pragma once
// The tick clock: a monotonic count of 1/60 seconds. Tests replace the source with a fake clock.

#include <cstdint>
#include <functional>

int64_t Ticks();

namespace TickClock {
// Replaces the clock source while the object lives; the source before comes back when it ends.
class ScopedSource {
public:
  explicit ScopedSource(std::function<int64_t()> source);
  ~ScopedSource();
  ScopedSource(const ScopedSource&) = delete;
  ScopedSource& operator=(const ScopedSource&) = delete;

private:
  std::function<int64_t()> fPrevious;
};
}  // namespace TickClock
