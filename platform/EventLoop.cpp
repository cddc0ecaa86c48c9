#include "EventLoop.h"

#include "Quit.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>

namespace EventLoop {

void DoEvents(int64_t milliseconds) {
  QDeadlineTimer deadline(std::max<int64_t>(milliseconds, 0));
  do {
    if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Idle in short steps until the time is up rather than spin a core.
    if (!deadline.hasExpired()) QThread::msleep(1);
  } while (!deadline.hasExpired());
  // A Quit pressed meanwhile ends the caller's work too.
  QuitGuard::RethrowIfPending();
}

}  // namespace EventLoop
