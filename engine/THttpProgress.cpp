#include "THttpProgress.h"

THttpProgress::THttpProgress()
    : Window("THttpProgress", 112, 64, ""), Label1(nullptr), SecondTimer("SecondTimer", this) {
  _CreateControls0();
}

THttpProgress::~THttpProgress() = default;

void THttpProgress::_CreateControls0() {
  setMinimumSize(64, 64);
  setMaximumSize(32000, 32000);
  SetCloseBox(true);
  SetResizable(false);
  Label1 = new Label(this, "Label1", 20, 12, 80, 32, "Please\nWait", true);
  Label1->SetTextAlign(1);
  // The timer counts from the window's creation, so a time-out is measured from there.
  SecondTimer.SetPeriod(1000);
  SecondTimer.Action = [this](Timer& timer) { SecondTimer_Action(timer); };
  SecondTimer.SetMode(Timer::ModeMultiple);
}

void THttpProgress::SecondTimer_Action(Timer& timer) {
  fSecond = fSecond + 1;
  // Without a socket there is nothing to wait for.
  bool answered = !fNyHttp || fNyHttp->fDone;
  if (answered || fSecond >= fTimeout) {
    Hide();
    timer.SetMode(Timer::ModeOff);
  }
}
