// Bringing the installer to the front leaves a window that is already there as it was.
#include "Controls.h"
#include "Security.h"
#include "Window.h"

#include <gtest/gtest.h>

TEST(Security, ProcessToTopKeepsTheShownWindowAndIsHarmlessWithoutOne) {
  Security::MyProcessToTop();  // no window: nothing to do, nothing fails
  Window w("Front", 100, 50, "Front");
  w.Show();
  const QPoint where = w.pos();
  Security::MyProcessToTop();
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.pos(), where);
  w.Hide();
}
