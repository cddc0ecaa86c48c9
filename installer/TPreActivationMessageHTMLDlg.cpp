/*
 * Builds a resizable dialog with an HTML viewer across the top and Continue and Quit at the bottom
 * right. Continue is the default button and Quit the cancel button, so Return and Escape answer
 * too. Each button stores its own name in fBtnName and hides the window.
 */
#include "TPreActivationMessageHTMLDlg.h"

TPreActivationMessageHTMLDlg::TPreActivationMessageHTMLDlg()
    : Window("TPreActivationMessageHTMLDlg", 762, 511, "") {
  SetResizable(true);  // down to 64 x 64
  fMyHTMLViewer = new HTMLViewer(this, "MyHTMLViewer", 0, 0, 762, 460);
  // The viewer is locked on all sides and grows with the window, while the buttons keep their
  // distance to the right and bottom edges. In the test, a height of 311 gives a viewer 260 tall
  // and Continue at 272.
  fMyHTMLViewer->SetLocks(true, true, true, true);

  fContinueBtn = new PushButton(this, "ContinueBtn", 642, 472, 100, 22, "Continue");
  fContinueBtn->SetLocks(false, false, true, true);
  fContinueBtn->SetDefault(true);
  fContinueBtn->Action = [this] { ContinueBtn_Action(fContinueBtn); };

  fQuitBtn = new PushButton(this, "QuitBtn", 530, 472, 100, 22, "Quit");
  fQuitBtn->SetLocks(false, false, true, true);
  fQuitBtn->SetCancel(true);
  fQuitBtn->Action = [this] { QuitBtn_Action(fQuitBtn); };

  setTabOrder(fMyHTMLViewer, fContinueBtn);
  setTabOrder(fContinueBtn, fQuitBtn);
  fMyHTMLViewer->setFocus();
}

void TPreActivationMessageHTMLDlg::ContinueBtn_Action(PushButton* button) {
  // The answer is the pressed button's Name(), so it is "ContinueBtn" or "QuitBtn".
  fBtnName = button->Name();
  Hide();
}

void TPreActivationMessageHTMLDlg::QuitBtn_Action(PushButton* button) {
  fBtnName = button->Name();
  Hide();
}
