// The installer executable: the framework's start-up order, then the event loop until a quit.
#include "App.h"
#include "Archive.h"
#include "ProcessSeams.h"
#include "QuitSignals.h"
#include "Unattended.h"

#include <QApplication>

int main(int argc, char** argv) {
  // A signal from here on ends the run through the Quit road, however early it comes.
  QuitSignals::Record();
  ProcessSeams::StopHereIfAsked();  // a process test looks at the run here
  Archive::PinLocalTimeZone();  // before any thread starts
  QApplication qt(argc, argv);
  QuitSignals::Install();
  Unattended::InstallIfRequested();
  return Unattended::ReportExit(RunApplication());
}
