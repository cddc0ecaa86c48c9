/*
 * Checks that a thousand entropy-seeded draws stay within their bounds, and that equal seeds give
 * equal first draws.
 */
#include "Random.h"

#include <gtest/gtest.h>

TEST(Random, InRangeStaysWithinBounds) {
  Random r;
  for (int i = 0; i < 1000; ++i) {
    auto v = r.InRange(1000, 9999);
    ASSERT_GE(v, 1000);
    ASSERT_LE(v, 9999);
  }
  EXPECT_EQ(Random(7).InRange(1, 1000000), Random(7).InRange(1, 1000000));
}
