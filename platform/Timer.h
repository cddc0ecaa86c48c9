#pragma once
// The framework's Timer on a QTimer: calls Action every Period milliseconds (ModeMultiple) or once
// (ModeSingle) from the main thread's event loop; ModeOff stops it. Create and use it on the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QPointer>
#include <QTimer>

class QObject;

class Timer {
public:
  enum { ModeOff = 0, ModeSingle = 1, ModeMultiple = 2 };

  // name becomes the Qt objectName; parent (a window) may be null.
  explicit Timer(const std::string& name = "", QObject* parent = nullptr);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  int64_t Period() const { return fPeriod; }
  void SetPeriod(int64_t ms);
  int Mode() const { return fMode; }
  void SetMode(int mode);
  // Starts the period again from now.
  void Reset();

  // Tests run every timer factor times faster (1 = real time) while the object lives, so
  // minute-long waits take seconds; the speed before comes back when it ends. Periods are taken
  // when a timer is started or changed.
  class ScopedSpeed {
  public:
    explicit ScopedSpeed(int64_t factor);
    ~ScopedSpeed();
    ScopedSpeed(const ScopedSpeed&) = delete;
    ScopedSpeed& operator=(const ScopedSpeed&) = delete;

  private:
    int64_t fPrevious;
  };

  QTimer* Widget() const { return fTimer.data(); }

  // The action event; the timer is passed so one handler can serve several timers.
  std::function<void(Timer&)> Action;

private:
  void Apply();
  void Fire();

  QPointer<QTimer> fTimer;  // a parent window may delete it first
  int64_t fPeriod = 1000;
  int fMode = ModeOff;
};
