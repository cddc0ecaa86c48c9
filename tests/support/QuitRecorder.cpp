/*
 * Swaps QuitGuard's exit for a handler that keeps the first code and resets the guard on both
 * ends. WaitInSteps pumps DoEvents(10) once per pass until a QuitRequest escapes or maxPasses run
 * out.
 */
#include "QuitRecorder.h"

#include "EventLoop.h"
#include "Quit.h"

QuitRecorder::QuitRecorder() {
  QuitGuard::ResetForTesting();
  QuitGuard::SetExitHandler([this](int code) {
    if (!fCode) fCode = code;
  });
}

QuitRecorder::~QuitRecorder() {
  QuitGuard::SetExitHandler({});
  QuitGuard::ResetForTesting();
}

WaitEnd WaitInSteps(int maxPasses, const std::function<void(int pass)>& beforePass) {
  WaitEnd end;
  try {
    while (end.passes < maxPasses) {
      ++end.passes;
      if (beforePass) beforePass(end.passes);
      EventLoop::DoEvents(10);
    }
  } catch (const QuitRequest& request) {
    end.quitCode = request.code;
  }
  return end;
}
