/*
 * Tests RepeatFolding. A run of identical lines is written once, with its count written when a
 * different line ends it. The kRepeatLimit-th repeat reports the limit exactly once.
 */
#include "Unattended.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Lines = std::vector<std::string>;

TEST(UnattendedRepeats, ARunOfRepeatsIsWrittenOnceWithItsCount) {
  Unattended::RepeatFolding f;
  // Starts true to show that Add clears it.
  bool limit = true;
  EXPECT_EQ(f.Add("window: A", limit), Lines{"window: A"});
  EXPECT_FALSE(limit);
  EXPECT_EQ(f.Add("window: A", limit), Lines{});
  EXPECT_EQ(f.Add("window: A", limit), Lines{});
  EXPECT_EQ(f.Add("message: B", limit), (Lines{"repeated: 3 times in a row: window: A", "message: B"}));
  // A line seen earlier, but not just before, starts a fresh run.
  EXPECT_EQ(f.Add("window: A", limit), Lines{"window: A"});
  EXPECT_EQ(f.Add("exit: 0", limit), Lines{"exit: 0"});
  EXPECT_FALSE(limit);
}

TEST(UnattendedRepeats, TheHundredthInARowReachesTheLimitAndIsCountedOnce) {
  Unattended::RepeatFolding f;
  bool limit = false;
  f.Add("window: Q", limit);
  Lines written;
  int reached = 0;
  for (int i = 2; i <= 150; ++i) {
    for (auto& line : f.Add("window: Q", limit)) written.push_back(line);
    if (limit) {
      ++reached;
      EXPECT_EQ(i, Unattended::kRepeatLimit);
    }
  }
  EXPECT_EQ(reached, 1);
  EXPECT_EQ(written, Lines{"repeated: 100 times in a row: window: Q"});
  // No count follows here, since a count is only written for runs shorter than kRepeatLimit.
  EXPECT_EQ(f.Add("exit: 3", limit), Lines{"exit: 3"});  // not counted a second time
}
