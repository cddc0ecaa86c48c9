#pragma once
// A publisher's plain long text (notes, licence, information, release notes) with Quit and an
// accept button. A button stores its name in fBtnName and hides the window; the caller of
// ShowModal then reads it.

#include "Controls.h"
#include "FormControls.h"
#include "Window.h"

#include <string>

class LicenseAgreementWindow : public Window {
  Q_OBJECT

public:
  LicenseAgreementWindow();

  std::string fBtnName;  // "" until answered; then "QuitBtn" or "OKBtn"

  TextArea* AgreementEdit() const { return fAgreementEdit; }
  PushButton* QuitBtn() const { return fQuitBtn; }
  PushButton* OKBtn() const { return fOKBtn; }

  void QuitBtn_Action(PushButton* button);
  void OKBtn_Action(PushButton* button);

protected:
  void showEvent(QShowEvent* event) override;

private:
  TextArea* fAgreementEdit;
  PushButton* fQuitBtn;
  PushButton* fOKBtn;
};
