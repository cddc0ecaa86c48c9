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
  }
  EXPECT_GE(Ticks(), a);
}
