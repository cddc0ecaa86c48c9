#pragma once
// A publisher's HTML long text in an HTML viewer, with Quit (also Escape) and Continue (Return).
// A button stores its name in fBtnName and hides the window.

#include "Controls.h"
#include "HTMLViewer.h"
#include "Window.h"

#include <string>

class TPreActivationMessageHTMLDlg : public Window {
  Q_OBJECT

public:
  TPreActivationMessageHTMLDlg();

  std::string fBtnName;  // "" until answered; then "ContinueBtn" or "QuitBtn"

  HTMLViewer* MyHTMLViewer() const { return fMyHTMLViewer; }
  PushButton* ContinueBtn() const { return fContinueBtn; }
  PushButton* QuitBtn() const { return fQuitBtn; }

  void ContinueBtn_Action(PushButton* button);
  void QuitBtn_Action(PushButton* button);

private:
  HTMLViewer* fMyHTMLViewer;
  PushButton* fContinueBtn;
  PushButton* fQuitBtn;
};
