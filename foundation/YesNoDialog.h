#pragma once
// The OK/Cancel replace prompt: two lines of question, a line for the folder's path, and two
// buttons. The caller sets every text, shows it with ShowModal and reads fBtnName, which is the
// name of the pressed button ("OKBtn" or "CancelBtn") whatever its caption; "" when none was pressed.
// Form: 452 x 155 points, titled "Confirmation".

#include "Controls.h"
#include "Window.h"

#include <string>

class YesNoDialog : public Window {
public:
  YesNoDialog();

  PushButton* OKBtn;
  PushButton* CancelBtn;
  Label* ConfirmLabel1;
  Label* ConfirmLabel2;
  Label* ConfirmLabel3;

  void OKBtn_Action();
  void CancelBtn_Action();

  std::string fBtnName;
};
