#pragma once
// The translocation repair window: asks for the application's real path and an administrator
// password, then has the quarantine attribute removed from the application.

#include "Window.h"

#include <string>

class Label;
class PushButton;
class TextField;

class TGatekeeperTranslocationDlg : public Window {
  Q_OBJECT

public:
  TGatekeeperTranslocationDlg();

  std::string fBtnName;  // "OKBtn" or "CancelBtn" once a button was pressed

  Label* Label1;
  Label* Label2;
  Label* Label3;
  TextField* AppPathEdit;
  TextField* AdminPasswordEdit;  // a password field: the typed characters are not shown
  PushButton* CancelBtn;
  PushButton* OKBtn;

  void CancelBtn_Action();
  void OKBtn_Action();

  // Shows a new window modally; after OK removes the quarantine attribute from the typed path
  // (sudo -S with the password on its standard input, the path one argument, no shell). Then quits
  // the application with code 0, whichever button was pressed.
  [[noreturn]] static void RunRepair();
};
