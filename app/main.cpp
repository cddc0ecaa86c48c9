// The installer executable: the framework's start-up order, then the event loop until a quit.
#include "App.h"
#include "Archive.h"
#include "QuitSignals.h"
#include "Unattended.h"

#include <QApplication>

int main(int argc, char** argv) {
  // A signal from here on ends the run through the Quit road, however early it comes.
  QuitSignals::Record();
  Archive::PinLocalTimeZone();  // before any thread starts
  QApplication qt(argc, argv);
  QuitSignals::Install();
  Unattended::InstallIfRequested();
  return Unattended::ReportExit(RunApplication());
}
