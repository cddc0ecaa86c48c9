#pragma once
// The wait window of a blocking request: shown modally (zero-sized and off the screen by its
// caller), it hides itself at the first one-second timer action after the socket has answered, or
// at the fTimeout-th action, whichever comes first.

#include "Controls.h"
#include "TNyHttp.h"
#include "Timer.h"
#include "Window.h"

#include <cstdint>
#include <memory>

class THttpProgress : public Window {
  Q_OBJECT

public:
  THttpProgress();
  ~THttpProgress() override;

  int64_t fSecond = 0;
  int64_t fTimeout = 0;
  std::shared_ptr<TNyHttp> fNyHttp;

  Label* Label1;
  Timer SecondTimer;

  void SecondTimer_Action(Timer& timer);

private:
  void _CreateControls0();
};
