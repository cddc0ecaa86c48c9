/*
 * Ticks reads the source a ScopedSource has installed, or else the steady clock in sixtieths of a
 * second. Nested ScopedSources hand back their sources in reverse order.
 */
#include "Ticks.h"

#include <chrono>
#include <utility>

namespace {
std::function<int64_t()>& Source() {
  static std::function<int64_t()> source;
  return source;
}
}  // namespace

int64_t Ticks() {
  if (Source()) return Source()();
  using namespace std::chrono;
  auto since = steady_clock::now().time_since_epoch();
  // Multiplying before dividing keeps fractions: 1,500,000 microseconds gives 90 ticks.
  return duration_cast<microseconds>(since).count() * 60 / 1000000;
}

TickClock::ScopedSource::ScopedSource(std::function<int64_t()> source)
    : fPrevious(std::exchange(Source(), std::move(source))) {}

TickClock::ScopedSource::~ScopedSource() { Source() = std::move(fPrevious); }
