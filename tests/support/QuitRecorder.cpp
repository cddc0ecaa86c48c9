#include "QuitRecorder.h"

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
