#pragma once
// Unattended runs of the executable, for tests that start it as a real process and for the demo
// under a virtual X server. With the platform setting NERETHIX_UNATTENDED=1 the run needs no user:
//
// - every top-level window that is shown is reported on standard error ("window: <name> | <title>"),
//   every message box with its text ("message: <text>");
// - each one is then answered the way a user accepting the defaults would: a window's default button
//   is pressed (OK, I Agree, Continue, Yes, the main window's Install), a message box's default
//   button or its only one; a window without a default button (a wait window) is left alone;
// - with NERETHIX_UNATTENDED_TICK=1 every check box a window shows is ticked before its default
//   button is pressed (every option chosen);
// - the folder-choice dialog keeps the folder it opened in, or takes the folder named by
//   NERETHIX_UNATTENDED_FOLDER when that setting names an existing folder;
// - documents and web pages are not handed to the desktop's opener, only reported ("open: <target>");
// - the end of the run is reported with its exit code ("exit: <code>");
// - with NERETHIX_UNATTENDED_ANSWER=0 nothing is answered: the run reports its windows and waits
//   as for a user who does nothing (tests that end it from outside);
// - a report that repeats the one before is not written again: when the run of repeats ends, one
//   line gives the count ("repeated: <n> times in a row: <report>"). The same window or message 100
//   times in a row is a question nothing will change (a disc that cannot appear): that line is
//   written then and the run quits with kRepeatedQuestionExitCode, so an unbounded run cannot fill
//   a disk with its log.
//
// NERETHIX_UNATTENDED_LOG=<file> appends every report line, preceded by the process id, to that file
// as well: a copy of the installer that the installer launches itself has no standard error of ours
// (the launcher discards it), and is heard there.

#include <string>
#include <vector>

namespace Unattended {

constexpr int kRepeatedQuestionExitCode = 3;
// The same report this many times in a row is a question nothing will ever change.
constexpr int kRepeatLimit = 100;

// Folds runs of identical report lines: a line that repeats the one before is held back; when the
// run ends, one line gives its count; the kRepeatLimit-th line in a row gives that line at once
// (limitReached) and later repeats give nothing.
class RepeatFolding {
public:
  // The lines to write for this report, in order: none, the line, or the count of the run before
  // and the line.
  std::vector<std::string> Add(const std::string& line, bool& limitReached);

private:
  std::string Counted() const;
  std::string fLast;
  int fCount = 0;
};

// Installs the reporting and answering on the running QApplication when the setting asks for it.
// True when it did.
bool InstallIfRequested();

// Reports the run's exit code when the run is unattended; gives the code back.
int ReportExit(int code);

// Reports "<kind>: <text>" when the run is unattended (a test seam saying where the run stands).
void Note(const std::string& kind, const std::string& text);

}  // namespace Unattended
