#pragma once
// Replaces the application's exit while a test runs: a Quit caught by QuitGuard is recorded instead
// of ending the test program. Restores the real exit and forgets the quit at the end.

#include <functional>
#include <optional>

class QuitRecorder {
public:
  QuitRecorder();
  ~QuitRecorder();
  QuitRecorder(const QuitRecorder&) = delete;
  QuitRecorder& operator=(const QuitRecorder&) = delete;

  // The exit code of the first quit, none when nothing quit.
  std::optional<int> Code() const { return fCode; }

private:
  std::optional<int> fCode;
};

// How a wait in the manner of the expansion's (EventLoop::DoEvents in steps of 10 ms, at most
// maxPasses of them) ended: the pass at which a QuitRequest came out of it and its code, or none
// when it ran out. beforePass runs before each pass, numbered from 1.
struct WaitEnd {
  int passes = 0;
  std::optional<int> quitCode;
};
WaitEnd WaitInSteps(int maxPasses, const std::function<void(int pass)>& beforePass = {});
