#include "THttpProgress.h"

#include <gtest/gtest.h>

// The timer's action decides when the wait ends: at the first action once the socket is done, else
// at the time-out-th action (the first one for a time-out of 0 or 1).
TEST(THttpProgress, TimerEndsTheWaitWhenAnsweredOrTimedOut) {
  struct Case {
    int64_t timeout;
    int doneAfter;  // actions before the socket reports; -1 never
    int endsAt;
  } cases[] = {{0, -1, 1}, {1, -1, 1}, {3, -1, 3}, {60, 0, 1}, {60, 2, 3}, {2, 5, 2}};
  for (auto& c : cases) {
    SCOPED_TRACE("timeout " + std::to_string(c.timeout) + " done after " + std::to_string(c.doneAfter));
    THttpProgress w;
    w.fSecond = 0;
    w.fTimeout = c.timeout;
    w.fNyHttp = std::make_shared<TNyHttp>();
    w.Show();
    int action = 0;
    while (w.isVisible() && action < 100) {
      if (action == c.doneAfter) w.fNyHttp->fDone = true;
      ++action;
      w.SecondTimer_Action(w.SecondTimer);
    }
    EXPECT_EQ(action, c.endsAt);
    EXPECT_EQ(w.fSecond, c.endsAt);
    EXPECT_EQ(w.SecondTimer.Mode(), Timer::ModeOff);
  }
}

TEST(THttpProgress, FormOfTheWaitWindow) {
  THttpProgress w;
  EXPECT_EQ(w.objectName(), "THttpProgress");
  EXPECT_EQ(w.Title(), "");
  EXPECT_EQ(w.Label1->objectName(), "Label1");
  EXPECT_EQ(w.Label1->Text(), "Please\nWait");
  EXPECT_EQ(w.SecondTimer.Widget()->objectName(), "SecondTimer");
  EXPECT_EQ(w.SecondTimer.Period(), 1000);
  EXPECT_EQ(w.SecondTimer.Mode(), Timer::ModeMultiple);
}
