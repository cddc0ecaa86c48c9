#pragma once
// The installer's own message box: a message label and three buttons whose captions the caller
// chooses. Pressing a button stores its caption in fBtnName and hides the window, which ends the
// modal loop of whoever showed it. Form: 572 x 243 points, titled "Error Message".

#include "Controls.h"
#include "Window.h"

#include <string>

class MessageModal : public Window {
public:
  MessageModal();

  // The one shared instance (the error box of GlobalsNy::PoseConflictDialog), created at first use.
  static MessageModal& Shared();

  PushButton* Btn2;
  Label* MessageText;
  PushButton* Btn3;
  PushButton* Btn1;

  void Btn2_Action();
  void Btn3_Action();
  void Btn1_Action();

  std::string fBtnName;        // caption of the button that closed the window; "" until then
  bool fIsInfoDialog = false;  // set by both users; nothing reads it
};
