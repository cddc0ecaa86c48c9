#pragma once
// Ticks any of up to ten optional extras: Quit, Continue and ten check boxes.
// Quit stores "Quit", Continue "OKBtn" in fBtnName; either hides the window.

#include "Controls.h"
#include "FormControls.h"
#include "Window.h"

#include <array>
#include <cstdint>
#include <string>

class TOptionsDlg : public Window {
  Q_OBJECT

public:
  static constexpr int64_t kItems = 10;

  TOptionsDlg();

  std::string fBtnName;  // "" until answered

  PushButton* QuitBtn() const { return fQuitBtn; }
  PushButton* ContinueBtn() const { return fContinueBtn; }
  // The control array; index 0 to 9, nullptr outside.
  CheckBox* OptionCheckBox(int64_t index) const;

  void QuitBtn_Action(PushButton* button);
  void ContinueBtn_Action(PushButton* button);

private:
  PushButton* fQuitBtn;
  PushButton* fContinueBtn;
  std::array<CheckBox*, kItems> fOptionCheckBox{};
};
