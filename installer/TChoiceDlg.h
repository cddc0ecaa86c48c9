#pragma once
// Picks one install among up to ten: ten radio buttons in one group, Quit and Continue.
// Quit stores "Quit", Continue "OKBtn" in fBtnName; either hides the window.

#include "Controls.h"
#include "FormControls.h"
#include "Window.h"

#include <array>
#include <cstdint>
#include <string>

class TChoiceDlg : public Window {
  Q_OBJECT

public:
  static constexpr int64_t kItems = 10;

  TChoiceDlg();

  std::string fBtnName;  // "" until answered

  // The control array; index 0 to 9, nullptr outside.
  RadioButton* ChoiceRadio(int64_t index) const;
  PushButton* QuitBtn() const { return fQuitBtn; }
  PushButton* ContinueBtn() const { return fContinueBtn; }

  void QuitBtn_Action(PushButton* button);
  void ContinueBtn_Action(PushButton* button);

private:
  std::array<RadioButton*, kItems> fChoiceRadio{};
  PushButton* fQuitBtn;
  PushButton* fContinueBtn;
};
