/*
 * Wraps a QTimer whose timeout calls Fire, and Fire runs Action under QuitGuard. SetPeriod and
 * SetMode store their value, and Apply passes the period, divided by the current speed factor, and
 * the mode on to the QTimer.
 */
#include "Timer.h"

#include "Quit.h"

#include <QObject>
#include <QTimer>

#include <algorithm>

namespace {
int64_t gSpeed = 1;  // main thread only, like every timer
}  // namespace

Timer::ScopedSpeed::ScopedSpeed(int64_t factor) : fPrevious(gSpeed) { gSpeed = factor < 1 ? 1 : factor; }

Timer::ScopedSpeed::~ScopedSpeed() { gSpeed = fPrevious; }

Timer::Timer(const std::string& name, QObject* parent) : fTimer(new QTimer(parent)) {
  fTimer->setObjectName(QString::fromStdString(name));
  // With fTimer as the context object, the connection ends when the QTimer is deleted.
  QObject::connect(fTimer, &QTimer::timeout, fTimer, [this] { Fire(); });
}

Timer::~Timer() {
  if (!fTimer) return;
  // The QTimer may belong to a parent window that outlives this object; it must not call back.
  QObject::disconnect(fTimer, nullptr, nullptr, nullptr);
  fTimer->stop();
  // A QTimer with a parent is left for that parent to delete.
  if (!fTimer->parent()) delete fTimer.data();
}

void Timer::SetPeriod(int64_t ms) {
  fPeriod = ms < 1 ? 1 : ms;
  Apply();
}

void Timer::SetMode(int mode) {
  fMode = mode;
  Apply();
}

void Timer::Reset() {
  if (fTimer && fMode != ModeOff) fTimer->start();
}

void Timer::Apply() {
  if (!fTimer) return;
  // A period of 60000 at speed 100 gives 600 ms. A period of 5 at speed 10 would give 0, so it is
  // held at 1.
  fTimer->setInterval(int(std::max<int64_t>(1, fPeriod / gSpeed)));
  fTimer->setSingleShot(fMode == ModeSingle);
  if (fMode == ModeOff) {
    fTimer->stop();
  } else if (!fTimer->isActive()) {
    fTimer->start();
  }
}

void Timer::Fire() {
  // Cleared before Action runs, so a handler that calls SetMode can start the timer again.
  if (fMode == ModeSingle) fMode = ModeOff;
  if (Action) QuitGuard::Run([this] { Action(*this); });
}
