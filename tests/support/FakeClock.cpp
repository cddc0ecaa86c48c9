/*
 * Installs a tick source that runs every due action, returns the current tick and then steps the
 * clock, so each read sees a later time.
 */
#include "FakeClock.h"

#include "Ticks.h"

FakeClock::FakeClock(int64_t step, int64_t start)
    : fNow(start), fStep(step), fSource([this] {
        ++fReads;
        while (!fActions.empty() && fActions.begin()->first <= fNow) {
          auto action = std::move(fActions.begin()->second);
          fActions.erase(fActions.begin());
          action();
        }
        int64_t now = fNow;
        fNow += fStep;
        return now;
      }) {}
