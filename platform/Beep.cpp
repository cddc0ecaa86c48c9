/*
 * Sounds the system alert through Qt unless a recorder, swapped in and out by ScopedOverride,
 * takes its place.
 */
#include "Beep.h"

#include <QApplication>

#include <utility>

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
  // Silent when there is no application or only a non-GUI QCoreApplication.
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::beep();
}

BeepSound::ScopedOverride::ScopedOverride(std::function<void()> recorder)
    : fPrevious(std::exchange(Override(), std::move(recorder))) {}

BeepSound::ScopedOverride::~ScopedOverride() { Override() = std::move(fPrevious); }
