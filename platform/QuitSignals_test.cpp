// SIGTERM, SIGINT and SIGHUP sent to this very process take the Quit button's road: out of a wait as
// a QuitRequest, out of an idle event loop with the exit code.
#include "EventLoop.h"
#include "Quit.h"
#include "QuitRecorder.h"
#include "QuitSignals.h"

#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <unistd.h>

namespace {

struct Handlers {
  Handlers() { QuitSignals::Install(); }
  ~Handlers() { QuitSignals::Uninstall(); }
};

struct Signal {
  int number;
  const char* name;
  int exitCode;
};
const Signal kSignals[] = {{SIGTERM, "SIGTERM", 143}, {SIGINT, "SIGINT", 130}, {SIGHUP, "SIGHUP", 129}};

// Runs the expansion wait's loop (DoEvents in steps of 10 ms) and sends the signal before pass
// sendAt; gives the pass at which the QuitRequest came out and its code.
struct WaitOutcome {
  int passes = 0;
  std::optional<int> thrownCode;
};
WaitOutcome WaitAndSignal(int signal, int sendAt) {
  WaitOutcome out;
  try {
    while (out.passes < 300) {
      if (++out.passes == sendAt) ::kill(::getpid(), signal);
      EventLoop::DoEvents(10);
    }
  } catch (const QuitRequest& request) {
    out.thrownCode = request.code;
  }
  return out;
}

TEST(QuitSignals, SignalDuringAWaitComesOutOfItAsAQuitRequest) {
  for (const Signal& s : kSignals) {
    SCOPED_TRACE(s.name);
    QuitRecorder quit;
    Handlers handlers;
    WaitOutcome out = WaitAndSignal(s.number, 5);
    ASSERT_TRUE(out.thrownCode) << "the wait ran to its end";
    EXPECT_EQ(*out.thrownCode, s.exitCode);
    EXPECT_LE(out.passes, 6) << "the wait went on after the signal";
    EXPECT_EQ(quit.Code(), s.exitCode);

    // More signals while the quit unwinds neither end the process nor change the code.
    for (const Signal& again : kSignals) ::kill(::getpid(), again.number);
    WaitOutcome later = WaitAndSignal(0, 0);
    EXPECT_EQ(later.passes, 1);
    EXPECT_EQ(later.thrownCode, s.exitCode);
    EXPECT_EQ(quit.Code(), s.exitCode);
  }
}

TEST(QuitSignals, SignalWhileIdleEndsTheEventLoopWithItsCode) {
  for (const Signal& s : kSignals) {
    SCOPED_TRACE(s.name);
    QuitGuard::ResetForTesting();
    Handlers handlers;
    QTimer::singleShot(20, [n = s.number] { ::kill(::getpid(), n); });
    // A stuck loop fails the test rather than hanging it.
    QTimer failsafe;
    failsafe.setSingleShot(true);
    QObject::connect(&failsafe, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    failsafe.start(10000);
    EXPECT_EQ(QApplication::exec(), s.exitCode);
    EXPECT_TRUE(QuitGuard::Pending());
    QuitGuard::ResetForTesting();
  }
}

}  // namespace
