/*
 * Builds the options dialog: Quit and Continue at the bottom, then ten check boxes stacked down
 * the left. Both buttons write a fixed answer into fBtnName and hide the window. Any number of
 * boxes can be ticked, and the caller reads them after the window hides.
 */
#include "TOptionsDlg.h"

#include <vector>

TOptionsDlg::TOptionsDlg() : Window("TOptionsDlg", 340, 383, "Select Options") {
  fQuitBtn = new PushButton(this, "QuitBtn", 148, 343, 80, 20, "Quit");
  fQuitBtn->Action = [this] { QuitBtn_Action(fQuitBtn); };

  fContinueBtn = new PushButton(this, "ContinueBtn", 240, 343, 80, 20, "Continue");
  fContinueBtn->SetDefault(true);
  fContinueBtn->Action = [this] { ContinueBtn_Action(fContinueBtn); };

  // Box i sits at y = 14 + 32 * i, so index 9 is at 302, above the buttons at 343.
  for (int64_t i = 0; i < kItems; ++i)
    fOptionCheckBox[static_cast<size_t>(i)] =
        new CheckBox(this, "OptionCheckBox", i, 20, 14 + 32 * i, 300, 20, "Untitled");

  // Unlike the choice dialog, Tab here starts at Quit and Continue and then runs through boxes 0
  // to 9.
  std::vector<QWidget*> order{fQuitBtn, fContinueBtn};
  order.insert(order.end(), fOptionCheckBox.begin(), fOptionCheckBox.end());
  for (size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

CheckBox* TOptionsDlg::OptionCheckBox(int64_t index) const {
  if (index < 0 || index >= kItems) return nullptr;
  return fOptionCheckBox[static_cast<size_t>(index)];
}

void TOptionsDlg::QuitBtn_Action(PushButton*) {
  fBtnName = "Quit";
  Hide();
}

void TOptionsDlg::ContinueBtn_Action(PushButton*) {
  fBtnName = "OKBtn";
  Hide();
}
