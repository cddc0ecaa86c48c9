// Every way out of the main window while the installation waits (as the expansion wait does: the
// event loop run in steps of DoEvents) comes out of that wait as the same quit request: the Quit
// button, the File menu's Quit, the window manager's close and a signal.
#include "MenuBar1.h"
#include "QuitRecorder.h"
#include "QuitSignals.h"
#include "TolvStubWindow.h"

#include <QApplication>
#include <QTimer>
#include <QWindow>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <unistd.h>

namespace {

TEST(WaysOutOfAWait, EachWayOutDuringAWaitComesOutOfItAsTheQuitButtonsRequest) {
  struct Case {
    const char* way;
    std::function<void(TolvStubWindow&)> take;
    int code;
  };
  const Case cases[] = {
      {"Quit button", [](TolvStubWindow& w) { QTest::mouseClick(w.QuitBtn, Qt::LeftButton); }, 0},
      {"File menu's Quit", [](TolvStubWindow& w) { QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier); }, 0},
      {"window manager's close", [](TolvStubWindow& w) { w.windowHandle()->close(); }, 0},
      {"SIGTERM", [](TolvStubWindow&) { ::kill(::getpid(), SIGTERM); }, 143},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.way);
    QuitRecorder quit;
    QuitSignals::Install();
    MenuBar1 bar;
    bar.Install();
    TolvStubWindow w;
    w.Show();
    QApplication::setActiveWindow(&w);
    w.InstallBtn->SetEnabled(false);  // as during an installation
    QTimer::singleShot(30, &w, [&] { c.take(w); });

    const WaitEnd end = WaitInSteps(200);
    QuitSignals::Uninstall();
    EXPECT_EQ(end.quitCode, c.code) << "the wait did not end with the quit";
    EXPECT_LT(end.passes, 20);
    EXPECT_EQ(quit.Code(), c.code);
    // Nothing went on unseen: the window is up until the quit has unwound.
    EXPECT_TRUE(w.isVisible());
    w.Hide();
  }
}

}  // namespace
