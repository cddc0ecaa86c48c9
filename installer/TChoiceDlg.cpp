/*
 * Builds the choice dialog: ten radio buttons stacked down the left, then Quit and Continue at the
 * bottom. Both buttons' Actions write a fixed answer into fBtnName and hide the window, so the
 * caller reads fBtnName once the window is gone.
 */
#include "TChoiceDlg.h"

#include <vector>

TChoiceDlg::TChoiceDlg() : Window("TChoiceDlg", 340, 383, "Pick One Choice") {
  // Radio i sits at y = 14 + 32 * i, so index 0 is at 14 and index 9 at 302, clear of the buttons
  // at 343.
  for (int64_t i = 0; i < kItems; ++i)
    fChoiceRadio[static_cast<size_t>(i)] =
        new RadioButton(this, "ChoiceRadio", i, 20, 14 + 32 * i, 300, 20, "Untitled");

  fQuitBtn = new PushButton(this, "QuitBtn", 148, 343, 80, 20, "Quit");
  fQuitBtn->Action = [this] { QuitBtn_Action(fQuitBtn); };

  fContinueBtn = new PushButton(this, "ContinueBtn", 240, 343, 80, 20, "Continue");
  fContinueBtn->SetDefault(true);
  fContinueBtn->Action = [this] { ContinueBtn_Action(fContinueBtn); };

  // Tab order follows creation order: radios 0 to 9, then Quit, then Continue.
  std::vector<QWidget*> order(fChoiceRadio.begin(), fChoiceRadio.end());
  order.push_back(fQuitBtn);
  order.push_back(fContinueBtn);
  // Each pair links one control to the next, so n controls need n - 1 calls.
  for (size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

RadioButton* TChoiceDlg::ChoiceRadio(int64_t index) const {
  if (index < 0 || index >= kItems) return nullptr;
  return fChoiceRadio[static_cast<size_t>(index)];
}

void TChoiceDlg::QuitBtn_Action(PushButton*) {
  fBtnName = "Quit";
  Hide();
}

void TChoiceDlg::ContinueBtn_Action(PushButton*) {
  fBtnName = "OKBtn";
  Hide();
}
