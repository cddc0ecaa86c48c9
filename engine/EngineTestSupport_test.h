#pragma once
// What the engine's tests share: the messages shown, the answers to questions, and a sandbox that
// keeps the user's real home and folders out of reach.

#include "FakeClock.h"
#include "ModalDriver.h"
#include "TempFolder.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// What the engine shows the user. Message boxes are real windows that must be expected, in order,
// and are answered with OK; error-box texts ("error: " + text) and questions ("question: " + text)
// are logged in texts, in order.
struct ShownMessages {
  ShownMessages();
  ~ShownMessages();
  void ExpectMessage(const std::string& text);
  ModalDriver driver;
  std::vector<std::string> texts;
  // Answers for the next questions, first first; an unexpected question fails the test.
  std::vector<bool> answers;
  // Run when a question is asked, before it is answered (a disc inserted meanwhile, say).
  std::function<void()> onQuestion;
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
  std::string fOldHome;
  bool fHadHome = false;
  FakeClock fClock{30};
};
