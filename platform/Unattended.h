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
// - the end of the run is reported with its exit code ("exit: <code>").
//
// NERETHIX_UNATTENDED_LOG=<file> appends every report line, preceded by the process id, to that file
// as well: a copy of the installer that the installer launches itself has no standard error of ours
// (the launcher discards it), and is heard there.

namespace Unattended {

// Installs the reporting and answering on the running QApplication when the setting asks for it.
// True when it did.
bool InstallIfRequested();

// Reports the run's exit code when the run is unattended; gives the code back.
int ReportExit(int code);

}  // namespace Unattended
