#pragma once
// What the engine's tests share: the windows the user is shown, and a sandbox that keeps the
// user's real home and folders out of reach.

#include "FakeClock.h"
#include "ModalDriver.h"
#include "ScopedEnv.h"
#include "TempFolder.h"

#include <functional>
#include <string>

// The windows the engine opens, expected in order and answered as a user would; any other window
// fails the test.
struct ShownMessages {
  // A message box with one OK button.
  void ExpectMessage(const std::string& text);
  // The shared error box.
  void ExpectError(const std::string& text);
  // The Yes/No question; meanwhile runs before the answer is given (a disc inserted, say).
  void ExpectQuestion(const std::string& text, bool yes, std::function<void()> meanwhile = {});
  ModalDriver driver;
};

// HOME, the desktop and the platform root inside a temporary folder; line breaks set as the
// application's Open event sets them; a fake clock so that waits take no time.
class EngineSandbox {
public:
  EngineSandbox();
  ~EngineSandbox();
  const TempFolder& Tmp() const { return fTmp; }
  std::string Home() const { return fTmp / "home"; }
  std::string Root() const { return fTmp / "root"; }
  FakeClock& Clock() { return fClock; }

private:
  TempFolder fTmp;
  ScopedEnv fHome{"HOME", fTmp / "home"};
  ScopedEnv fDesktop{"XDG_DESKTOP_DIR", fTmp / "home/Desktop"};
  FakeClock fClock{30};
};
