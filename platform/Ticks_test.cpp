/*
 * Checks that real ticks never go back, and that nested fake clocks take over and then hand back
 * in order.
 */
#include "Ticks.h"

#include "FakeClock.h"

#include <gtest/gtest.h>

TEST(Ticks, RealClockIsMonotonicAndFakeClockTakesOver) {
  int64_t a = Ticks();
  EXPECT_LE(a, Ticks());
  {
    FakeClock clock(60, 500);
    EXPECT_EQ(Ticks(), 500);
    EXPECT_EQ(Ticks(), 560);
    {
      FakeClock inner(1, 10);
      EXPECT_EQ(Ticks(), 10);
    }
    EXPECT_EQ(Ticks(), 620);  // the outer clock again, where it stood
  }
  EXPECT_GE(Ticks(), a);
}
