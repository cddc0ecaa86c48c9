/*
 * Drives the filter by sending synthetic key events to a bare widget; sendEvent passes them
 * through the application's filter at once, so each check can follow directly. The down set is
 * shared by all tests, so every test releases what it pressed or clears it by deactivation.
 */
#include "Keyboard.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>
#include <gtest/gtest.h>

namespace {
void Send(QWidget& w, QEvent::Type type, int key, bool autoRepeat = false) {
  QKeyEvent e(type, key, Qt::NoModifier, QString(), autoRepeat);
  QCoreApplication::sendEvent(&w, &e);
}
}  // namespace

TEST(Keyboard, F1FollowsItsPressesAndReleases) {
  QWidget w;
  EXPECT_FALSE(Keyboard::AsyncKeyDown(122));
  Send(w, QEvent::KeyPress, Qt::Key_F1);
  EXPECT_TRUE(Keyboard::AsyncKeyDown(122));
  EXPECT_FALSE(Keyboard::AsyncKeyDown(120)) << "F2 is not F1";
  Send(w, QEvent::KeyRelease, Qt::Key_F1, true);  // auto-repeat releases keep it down
  EXPECT_TRUE(Keyboard::AsyncKeyDown(122));
  Send(w, QEvent::KeyRelease, Qt::Key_F1);
  EXPECT_FALSE(Keyboard::AsyncKeyDown(122));
}

TEST(Keyboard, OtherKeysAndUnknownCodesReadAsUp) {
  QWidget w;
  Send(w, QEvent::KeyPress, Qt::Key_F2);
  Send(w, QEvent::KeyPress, Qt::Key_A);
  // 122 stays up since only F2 and A are held, and codes missing from the table read as up
  // whatever is held.
  for (int code : {122, 120, 0, -1, 999}) EXPECT_FALSE(Keyboard::AsyncKeyDown(code)) << code;
  Send(w, QEvent::KeyRelease, Qt::Key_F2);
  Send(w, QEvent::KeyRelease, Qt::Key_A);
}

TEST(Keyboard, LosingTheFocusReleasesEveryKey) {
  QWidget w;
  Send(w, QEvent::KeyPress, Qt::Key_F1);
  ASSERT_TRUE(Keyboard::AsyncKeyDown(122));
  QEvent deactivate(QEvent::ApplicationDeactivate);
  QCoreApplication::sendEvent(qApp, &deactivate);
  EXPECT_FALSE(Keyboard::AsyncKeyDown(122));
}
