/*
 * Provides the repair window for a translocated application. RunRepair shows it modally. Only when
 * OK closed it does RunRepair pass the typed path and password to RemoveQuarantine, which runs
 * sudo -S xattr on that path. Each button stores its object name in fBtnName and hides the window,
 * which ends ShowModal. Whichever button was pressed, RunRepair then quits with code 0.
 */
#include "TGatekeeperTranslocationDlg.h"

#include "Controls.h"
#include "PosixFile.h"
#include "Shell.h"
#include "Text.h"
#include "Quit.h"
#include "TextField.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>

namespace {

const char* kExplanation =
    "Gatekeeper is blocking this application due to the process in which it was downloaded to your "
    "computer, because it was launched from within the Downloads folder or because of a GateKeeper OS "
    "bug.  \n\nTo correct the issue, first click Cancel and move this app to the Applications folder.  "
    "If this dialog is presented again, carefully enter the exact path to the Application including "
    "the suffix .app and your Admin account password below, then click OK.";

// The administrator password goes to sudo on its standard input and the path is one argument of
// xattr: no shell sees either, so nothing typed can change the command or show in a process list.
void RemoveQuarantine(const std::string& appPath, std::string password) {
  // The same tools a shell command of the installer would find: the bundle's helpers first.
  const std::string searchPath = Shell::SearchPath();
  std::string sudo;
  // sudo is taken from the first entry of the search path that holds an executable file named
  // sudo. Empty entries are skipped rather than read as /sudo. When no entry has one, nothing
  // runs.
  for (const auto& folder : Text::Split(searchPath, ":")) {
    std::string candidate = folder + "/sudo";
    if (!folder.empty() && Posix::IsExecutableFile(candidate)) {
      sudo = candidate;
      break;
    }
  }
  if (!sudo.empty()) {
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    // The child gets the same search path that was used to find sudo.
    env.insert("PATH", QString::fromStdString(searchPath));
    p.setProcessEnvironment(env);
    // Output and errors are discarded, and the exit status is never examined.
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(QString::fromStdString(sudo),
            {"-S", "xattr", "-r", "-d", "com.apple.quarantine", "--", QString::fromStdString(appPath)});
    if (p.waitForStarted()) {
      // sudo -S reads the password as one line from its standard input.
      std::string line = password + "\n";
      p.write(line.data(), static_cast<qint64>(line.size()));
      // Both copies of the password held in this function are overwritten with zero bytes once
      // they are no longer needed.
      std::fill(line.begin(), line.end(), '\0');
      // Closing the input gives sudo end-of-file after the password line; the wait that follows
      // has no time limit.
      p.closeWriteChannel();
      p.waitForFinished(-1);
    }
  }
  std::fill(password.begin(), password.end(), '\0');
}

}  // namespace

TGatekeeperTranslocationDlg::TGatekeeperTranslocationDlg()
    : Window("TGatekeeperTranslocationDlg", 600, 237, "Gatekeeper Translocation Issue") {
  Label1 = new Label(this, "Label1", 20, 19, 560, 127, kExplanation, true);
  Label2 = new Label(this, "Label2", 20, 164, 100, 20, "Application Path:", false);
  Label3 = new Label(this, "Label3", 20, 196, 100, 20, "Admin Password:", false);
  AppPathEdit = new TextField(this, "AppPathEdit", 139, 163, 441, 22);
  AppPathEdit->SetHint("/Applications/AppFolder/AppName.app");
  AdminPasswordEdit = new TextField(this, "AdminPasswordEdit", 139, 195, 147, 22);
  AdminPasswordEdit->SetPassword(true);
  CancelBtn = new PushButton(this, "CancelBtn", 408, 196, 80, 20, "Cancel");
  CancelBtn->SetCancel(true);
  CancelBtn->Action = [this] { CancelBtn_Action(); };
  OKBtn = new PushButton(this, "OKBtn", 500, 196, 80, 20, "OK");
  OKBtn->SetDefault(true);
  OKBtn->Action = [this] { OKBtn_Action(); };
  setTabOrder(AppPathEdit, AdminPasswordEdit);
  setTabOrder(AdminPasswordEdit, CancelBtn);
  setTabOrder(CancelBtn, OKBtn);
}

// Both button actions store the control's object name, not its caption; RunRepair compares against
// "OKBtn".
void TGatekeeperTranslocationDlg::CancelBtn_Action() {
  fBtnName = CancelBtn->Name();
  Hide();
}

void TGatekeeperTranslocationDlg::OKBtn_Action() {
  fBtnName = OKBtn->Name();
  Hide();
}

void TGatekeeperTranslocationDlg::RunRepair() {
  {
    // The window lives only in this block, so it is destroyed before Quit runs.
    TGatekeeperTranslocationDlg dlg;
    dlg.ShowModal();
    // Cancel, or closing the window without a button, leaves fBtnName other than "OKBtn", and
    // nothing is run.
    if (dlg.fBtnName == "OKBtn") RemoveQuarantine(dlg.AppPathEdit->Text(), dlg.AdminPasswordEdit->Text());
  }
  Quit(0);
}
