#pragma once
// Quit(code): the framework's way to end the application from anywhere in installer code.
//
// Quit throws a QuitRequest, so the routine that calls it does nothing further. Every event entry
// point (button and menu handlers, timers, mouse handlers, the application's and windows' Open
// events) runs its work through QuitGuard::Run, which catches the request and ends the application
// with the code. Nested loops (Window::ShowModal, MsgBox, DoEvents-style waits) call
// QuitGuard::RethrowIfPending when they return, so code after them does not run once a quit is on
// its way.

#include <functional>
#include <type_traits>

struct QuitRequest {
  int code = 0;
};

// Throws QuitRequest{code}; never returns.
[[noreturn]] void Quit(int code);

namespace QuitGuard {

// True once a quit was requested (and caught) in this run; the first code is kept. A signal that
// QuitSignals recorded and nothing acted on yet is requested here (and in Run and
// RethrowIfPending) first.
bool Pending();
int ExitCode();

// Records the request, hides every open modal window (ending their loops) and hands the code to
// the exit handler (once per run).
void RequestExit(int code);

// Throws the pending QuitRequest again; does nothing when none is pending.
void RethrowIfPending();

// Runs one event handler. A QuitRequest thrown inside becomes the application's exit; when a quit
// is already pending the handler is not run at all. Other exceptions pass unchanged.
void Run(const std::function<void()>& handler);

// Same for a handler with a result (a MouseDown answer, say); gives fallback when the handler quit
// or was skipped.
template <class R>
R Run(const std::function<R()>& handler, R fallback) {
  R result = fallback;
  Run([&] { result = handler(); });
  return result;
}

// What ending the application means. The default leaves every running event loop with the code
// (QCoreApplication::exit); start-up code that runs before the main loop must check Pending()
// itself, since Qt forgets an exit requested before exec(). Tests install a recorder; an empty
// function restores the default.
void SetExitHandler(std::function<void(int)> handler);

// Forgets a pending quit, so the next test starts clean.
void ResetForTesting();

}  // namespace QuitGuard
