#pragma once
// SIGTERM, SIGINT and SIGHUP end the run the way the Quit button does.
//
// The handler only records the signal (one byte into a pipe); a socket notifier on the main thread
// reads it and quits through QuitGuard::Run with code 128 + the signal, the status a shell shows
// for a process ended by that signal, so whoever sent it can tell an interrupted run from a
// finished one. The request takes the same road as Quit(0): a nested wait (DoEvents, ShowModal,
// MsgBox) throws it on when it returns, so the work in progress unwinds, and an idle event loop
// ends. Signals that arrive while a quit is under way change nothing: the putting-back is not cut
// short (a closing terminal delivers SIGHUP twice); SIGKILL remains for a run that must end at once.

namespace QuitSignals {

// The exit code of a run ended by the signal.
constexpr int ExitCodeFor(int signal) { return 128 + signal; }

// Installs the handlers; needs a QApplication and runs on the main thread. Installing again keeps
// the one pipe and notifier.
void Install();

// Puts back the handlers that were there before Install (tests).
void Uninstall();

}  // namespace QuitSignals
