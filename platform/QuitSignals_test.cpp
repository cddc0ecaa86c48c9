// SIGTERM, SIGINT and SIGHUP sent to this very process take the Quit button's road: out of a wait as
// a QuitRequest, out of an idle event loop with the exit code.
#include "Quit.h"
#include "QuitRecorder.h"
#include "QuitSignals.h"

#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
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

TEST(QuitSignals, SignalDuringAWaitComesOutOfItAsAQuitRequest) {
  for (const Signal& s : kSignals) {
    SCOPED_TRACE(s.name);
    QuitRecorder quit;
    Handlers handlers;
    WaitEnd out = WaitInSteps(300, [n = s.number](int pass) {
      if (pass == 5) ::kill(::getpid(), n);
    });
    ASSERT_TRUE(out.quitCode) << "the wait ran to its end";
    EXPECT_EQ(*out.quitCode, s.exitCode);
    EXPECT_LE(out.passes, 6) << "the wait went on after the signal";
    EXPECT_EQ(quit.Code(), s.exitCode);

    // More signals while the quit unwinds neither end the process nor change the code.
    for (const Signal& again : kSignals) ::kill(::getpid(), again.number);
    WaitEnd later = WaitInSteps(300);
    EXPECT_EQ(later.passes, 1);
    EXPECT_EQ(later.quitCode, s.exitCode);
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

// Start-up code that runs before any event loop: a signal that came meanwhile is a pending quit at
// the next look, and no handler runs after it.
TEST(QuitSignals, SignalBeforeAnyEventLoopIsAQuitBeforeTheNextHandler) {
  for (const Signal& s : kSignals) {
    SCOPED_TRACE(s.name);
    QuitRecorder quit;
    Handlers handlers;
    ::kill(::getpid(), s.number);  // handled before kill returns: the signal is recorded
    bool ran = false;
    QuitGuard::Run([&] { ran = true; });
    EXPECT_FALSE(ran) << "a handler ran after the signal";
    EXPECT_TRUE(QuitGuard::Pending());
    EXPECT_EQ(QuitGuard::ExitCode(), s.exitCode);
    EXPECT_EQ(quit.Code(), s.exitCode);
  }
}

// Whoever started the process ignored the signal (nohup, a background job): it stays ignored.
TEST(QuitSignals, SignalIgnoredBeforeInstallStaysIgnored) {
  for (const Signal& s : kSignals) {
    SCOPED_TRACE(s.name);
    struct sigaction ignore {}, before {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(s.number, &ignore, &before);
    {
      QuitRecorder quit;
      Handlers handlers;
      struct sigaction now {};
      ::sigaction(s.number, nullptr, &now);
      EXPECT_EQ(now.sa_handler, SIG_IGN);
      ::kill(::getpid(), s.number);
      WaitEnd out = WaitInSteps(5);
      EXPECT_FALSE(out.quitCode);
      EXPECT_FALSE(quit.Code());
    }
    struct sigaction after {};
    ::sigaction(s.number, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN) << "Uninstall put back what was there";
    ::sigaction(s.number, &before, nullptr);
  }
}

}  // namespace
