// Start-up of the main window: the temporary-folder guard, the checks, the pre-install program and
// the window filling.
#include "TolvStubWindow.h"

#include "Captions.h"
#include "MsgBox.h"
#include "Quit.h"
#include "Security.h"

void TolvStubWindow::Event_Open() {
  // The relaunched copy of a split installer is the one start from the temporary folder that is meant.
  if (RunningRelocatedInstaller() && !RunningRelaunchedCopy()) {
    Hide();
    MsgBox("Drag the installer out of the Downloads folder before running it.");
    Quit(0);
  }
  DoStartup();
}

void TolvStubWindow::DoStartup() {
  Security::MyProcessToTop();
  if (!CheckAdminAccount()) Quit(0);
  if (!ReadData()) {
    MsgBox(Caption(Captions::kInstallationFailed));
    Quit(0);
  }
  if (!CheckMinOSorRAM()) Quit(0);
  // Only the relaunched copy of a split installer gets here from the temporary folder. It finishes
  // the installation before the pre-install step, which would empty the clipboard that still holds
  // the first installer's folder for the piece joiner.
  if (RunningRelocatedInstaller()) {
    Hide();
    Security::MyProcessToTop();
    InstallChoiceAndPayload();
    // A quit choice or options dialog: a hidden window with nothing left to do would keep the
    // process alive unseen.
    Quit(0);
  }
  if (!DoExecuteBefore()) Quit(0);
  FillWindow();
}

bool TolvStubWindow::Event_CancelClose(bool /*appQuitting*/) { return false; }
