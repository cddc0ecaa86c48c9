#include "LicenseAgreementWindow.h"

#include <algorithm>

namespace {
constexpr int kMinWidth = 690;
constexpr int kMinHeight = 410;
}  // namespace

LicenseAgreementWindow::LicenseAgreementWindow()
    : Window("LicenseAgreementWindow", 690, 410, "License Agreement") {
  SetResizable(true);
  fAgreementEdit = new TextArea(this, "AgreementEdit", 20, 14, 650, 344);
  fAgreementEdit->SetLocks(true, true, true, true);
  fAgreementEdit->SetReadOnly(true);

  fQuitBtn = new PushButton(this, "QuitBtn", 498, 370, 80, 20, "Quit");
  fQuitBtn->SetLocks(false, false, true, true);
  fQuitBtn->Action = [this] { QuitBtn_Action(fQuitBtn); };

  fOKBtn = new PushButton(this, "OKBtn", 590, 370, 80, 20, "I Agree");
  fOKBtn->SetLocks(false, false, true, true);
  fOKBtn->SetDefault(true);
  fOKBtn->Action = [this] { OKBtn_Action(fOKBtn); };

  setTabOrder(fAgreementEdit, fQuitBtn);
  setTabOrder(fQuitBtn, fOKBtn);
  fAgreementEdit->setFocus();
}

void LicenseAgreementWindow::QuitBtn_Action(PushButton* button) {
  fBtnName = button->Name();
  Hide();
}

void LicenseAgreementWindow::OKBtn_Action(PushButton* button) {
  fBtnName = button->Name();
  Hide();
}

void LicenseAgreementWindow::showEvent(QShowEvent* event) {
  // The user cannot make the window smaller than its form; a caller that set it lower (short
  // notes) keeps its lower size, which then is the floor.
  setMinimumSize(std::min(kMinWidth, width()), std::min(kMinHeight, height()));
  Window::showEvent(event);
}
