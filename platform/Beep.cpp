#include "Beep.h"

#include <QApplication>

namespace {
std::function<void()>& Override() {
  static std::function<void()> recorder;
  return recorder;
}
}  // namespace

void Beep() {
  if (Override()) {
    Override()();
    return;
  }
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::beep();
}

void BeepSound::SetForTesting(std::function<void()> recorder) { Override() = std::move(recorder); }
