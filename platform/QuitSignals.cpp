#include "QuitSignals.h"

#include "PosixFile.h"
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
bool gRecording = false;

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
  const int first = QuitSignals::TakeRecorded();
  if (first == 0) return;
  QuitGuard::Run([first] { Quit(QuitSignals::ExitCodeFor(first)); });
}

}  // namespace

namespace QuitSignals {

void Record() {
  if (gRecording) return;
  if (gPipe[0] < 0 && ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = RecordSignal;
  sigemptyset(&action.sa_mask);
  // Restarted calls: code that runs between the signal and the next look at the record goes on as
  // if nothing had happened until the quit reaches it.
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < kCount; ++i) {
    ::sigaction(kSignals[i], nullptr, &gPrevious[i]);
    if (gPrevious[i].sa_handler == SIG_IGN) continue;
    ::sigaction(kSignals[i], &action, nullptr);
  }
  gRecording = true;
}

void Install() {
  Record();
  if (gPipe[0] < 0 || gNotifier) return;
  // A record made before the application existed makes the pipe readable at once: the first pass
  // of the event loop acts on it, if QuitGuard has not taken it before.
  gNotifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(gNotifier, &QSocketNotifier::activated, [] { OnRecorded(); });
}

void Uninstall() {
  if (!gRecording) return;
  for (int i = 0; i < kCount; ++i) ::sigaction(kSignals[i], &gPrevious[i], nullptr);
  gRecording = false;
  TakeRecorded();
}

int TakeRecorded() {
  if (gPipe[0] < 0) return 0;
  unsigned char bytes[64];
  int first = 0;
  for (ssize_t n; (n = Posix::ReadAvailable(gPipe[0], bytes, sizeof bytes)) > 0;)
    if (first == 0) first = bytes[0];
  return first;
}

}  // namespace QuitSignals
