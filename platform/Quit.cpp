#include "Quit.h"

#include "QuitSignals.h"

#include <QApplication>
#include <QWidget>

namespace {
struct State {
  bool pending = false;
  int code = 0;
  std::function<void(int)> exitHandler;
};
State& S() {
  static State state;
  return state;
}
}  // namespace

void Quit(int code) { throw QuitRequest{code}; }

namespace QuitGuard {

namespace {

// A signal recorded and not yet acted on is a quit already asked for: taken at every look, so that
// no handler and no start-up step runs after it, even before the event loop has had a pass.
void TakeRecordedSignal() {
  if (S().pending) return;
  if (const int signal = QuitSignals::TakeRecorded()) RequestExit(QuitSignals::ExitCodeFor(signal));
}

}  // namespace

bool Pending() {
  TakeRecordedSignal();
  return S().pending;
}
int ExitCode() { return S().code; }

void RequestExit(int code) {
  if (S().pending) return;
  S().pending = true;
  S().code = code;
  // Hiding every modal window ends its loop, so nested ShowModal and MsgBox calls return and
  // throw the request on; this holds whatever the exit handler does.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->isModal()) w->hide();
  if (S().exitHandler)
    S().exitHandler(code);
  else
    QCoreApplication::exit(code);
}

void RethrowIfPending() {
  TakeRecordedSignal();
  if (S().pending) throw QuitRequest{S().code};
}

void Run(const std::function<void()>& handler) {
  TakeRecordedSignal();
  if (S().pending) return;
  try {
    handler();
  } catch (const QuitRequest& request) {
    RequestExit(request.code);
  }
}

void SetExitHandler(std::function<void(int)> handler) { S().exitHandler = std::move(handler); }

void ResetForTesting() {
  S().pending = false;
  S().code = 0;
}

}  // namespace QuitGuard
