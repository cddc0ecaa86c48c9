#include "QuitSignals.h"

#include "Quit.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kCount = sizeof kSignals / sizeof kSignals[0];

int gPipe[2] = {-1, -1};
QSocketNotifier* gNotifier = nullptr;
struct sigaction gPrevious[kCount];
bool gInstalled = false;

// Async-signal-safe: one write, errno kept. A full pipe already holds a request, so a lost byte
// loses nothing.
extern "C" void RecordSignal(int signal) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  const ssize_t written = ::write(gPipe[1], &byte, 1);
  (void)written;
  errno = saved;
}

void OnRecorded() {
  unsigned char bytes[64];
  int first = 0;
  for (;;) {
    const ssize_t n = ::read(gPipe[0], bytes, sizeof bytes);
    if (n > 0) {
      if (first == 0) first = bytes[0];
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // drained (EAGAIN) or closed
  }
  if (first == 0) return;
  QuitGuard::Run([first] { Quit(QuitSignals::ExitCodeFor(first)); });
}

}  // namespace

namespace QuitSignals {

void Install() {
  if (gPipe[0] < 0 && ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  if (!gNotifier) {
    gNotifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(gNotifier, &QSocketNotifier::activated, [] { OnRecorded(); });
  }
  struct sigaction action {};
  action.sa_handler = RecordSignal;
  sigemptyset(&action.sa_mask);
  // Restarted calls: code that runs between the signal and the next event loop pass goes on as if
  // nothing had happened until the quit reaches it.
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < kCount; ++i) ::sigaction(kSignals[i], &action, gInstalled ? nullptr : &gPrevious[i]);
  gInstalled = true;
}

void Uninstall() {
  if (!gInstalled) return;
  for (int i = 0; i < kCount; ++i) ::sigaction(kSignals[i], &gPrevious[i], nullptr);
  gInstalled = false;
}

}  // namespace QuitSignals
