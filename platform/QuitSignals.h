#pragma once
// SIGTERM, SIGINT and SIGHUP end the run the way the Quit button does, from the first instant of
// main on.
//
// The handler only records the signal (one byte into a pipe). Once the QApplication exists, a
// socket notifier on the main thread reads the record and quits through QuitGuard with code 128 +
// the signal, the status a shell shows for a process ended by that signal, so whoever sent it can
// tell an interrupted run from a finished one; QuitGuard also looks at the record itself before
// it runs a handler and when start-up code asks whether a quit is pending, so a signal that came
// before the event loop ran is honoured before anything else of the run happens. The request
// takes the same road as Quit(0): a nested wait (DoEvents, ShowModal, MsgBox) throws it on when it
// returns, so the work in progress unwinds, and an idle event loop ends. Signals that arrive while
// a quit is under way change nothing: the putting-back is not cut short (a closing terminal
// delivers SIGHUP twice); SIGKILL and SIGQUIT remain for a run that must end at once.
//
// A signal that was ignored when the process started (nohup, a background job of a shell without
// job control) stays ignored: whoever started the run asked for that.

namespace QuitSignals {

// The exit code of a run ended by the signal.
constexpr int ExitCodeFor(int signal) { return 128 + signal; }

// Starts recording the signals; needs no QApplication, so main calls it first of all. Calling it
// again changes nothing.
void Record();

// Record, and acting on what is recorded; needs a QApplication and runs on the main thread.
// Installing again keeps the one pipe and notifier.
void Install();

// Puts back the handlers that were there before, and forgets what was recorded (tests).
void Uninstall();

// The first signal recorded and not yet acted on, taken out of the record; 0 when none. Main thread.
int TakeRecorded();

}  // namespace QuitSignals
