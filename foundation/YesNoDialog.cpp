/*
 * Builds the fixed replace prompt and wires each button to a handler. The handler records that
 * button's name in fBtnName and hides the window, which lets the caller's ShowModal return.
 */
#include "YesNoDialog.h"

YesNoDialog::YesNoDialog() : Window("YesNoDialog", 452, 155, "Confirmation") {
  OKBtn = new PushButton(this, "OKBtn", 352, 115, 80, 20, "OK");
  CancelBtn = new PushButton(this, "CancelBtn", 260, 115, 80, 20, "Cancel");
  ConfirmLabel1 = new Label(this, "ConfirmLabel1", 20, 14, 412, 20, "Destination folder already exists.", false);
  ConfirmLabel2 = new Label(this, "ConfirmLabel2", 20, 37, 412, 20, "Delete folder to continue?", false);
  ConfirmLabel3 = new Label(this, "ConfirmLabel3", 20, 61, 412, 42, "Target Folder Path", true);
  // As the default button, OKBtn is pressed by Return. CancelBtn is not tied to Escape.
  OKBtn->SetDefault(true);
  ConfirmLabel1->SetTextColor(0x000000);
  ConfirmLabel2->SetTextColor(0x000000);
  ConfirmLabel3->SetTextColor(0x0000FF);
  setTabOrder(OKBtn, CancelBtn);
  OKBtn->Action = [this] { OKBtn_Action(); };
  CancelBtn->Action = [this] { CancelBtn_Action(); };
}

void YesNoDialog::OKBtn_Action() {
  // The button's name is stored, not its caption, so renaming "OK" changes no answer.
  fBtnName = OKBtn->Name();
  Hide();
}

void YesNoDialog::CancelBtn_Action() {
  fBtnName = CancelBtn->Name();
  Hide();
}
