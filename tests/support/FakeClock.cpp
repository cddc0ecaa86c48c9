#include "FakeClock.h"

#include "Ticks.h"

FakeClock::FakeClock(int64_t step, int64_t start) : fNow(start), fStep(step) {
  TickClock::SetSource([this] {
    ++fReads;
    while (!fActions.empty() && fActions.begin()->first <= fNow) {
      auto action = std::move(fActions.begin()->second);
      fActions.erase(fActions.begin());
      action();
    }
    int64_t now = fNow;
    fNow += fStep;
    return now;
  });
}

FakeClock::~FakeClock() { TickClock::SetSource({}); }
