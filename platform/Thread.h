#pragma once
// The framework's Thread: Run starts Event_Run on a thread of its own. A run touches no window.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class Thread {
public:
  enum { Running = 0, NotRunning = 4 };

  Thread() = default;
  // Waits for a run still going. A subclass whose run reads its own members calls Wait() in its
  // own destructor, before those members go.
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts a run; nothing when one is still going.
  void Run();
  // Blocks until the current run has ended (at once when none was started). Everything the run
  // wrote is visible to the caller afterwards.
  void Wait();
  int State();

  // Kept for the callers that set it; the runs here are plain system threads of normal priority.
  int64_t Priority = 5;

protected:
  // The thread's body. An exception that leaves it ends the run and is dropped.
  virtual void Event_Run() = 0;

private:
  std::mutex fMutex;
  std::condition_variable fEnded;
  std::thread fThread;
  bool fRunning = false;
};
