#pragma once
// Replaces the tick clock for the life of the object. Every read advances the clock by `step`
// ticks, so loops that wait for a number of ticks finish at once.

#include "Ticks.h"

#include <cstdint>
#include <functional>
#include <map>

class FakeClock {
public:
  explicit FakeClock(int64_t step = 1, int64_t start = 1000);
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  void Advance(int64_t ticks) { fNow += ticks; }
  int64_t Now() const { return fNow; }
  int64_t Reads() const { return fReads; }
  // Runs action once, on the first read at which the clock stands at or past tick: a stand-in for
  // another process acting at a moment of the wait.
  void At(int64_t tick, std::function<void()> action) { fActions.emplace(tick, std::move(action)); }

private:
  int64_t fNow;
  int64_t fStep;
  int64_t fReads = 0;
  std::multimap<int64_t, std::function<void()>> fActions;
  TickClock::ScopedSource fSource;  // last: it reads the members above
};
