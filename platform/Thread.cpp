#include "Thread.h"

Thread::~Thread() { Wait(); }

void Thread::Run() {
  std::lock_guard<std::mutex> lock(fMutex);
  if (fRunning) return;
  if (fThread.joinable()) fThread.join();
  fRunning = true;
  fThread = std::thread([this] {
    try {
      Event_Run();
    } catch (...) {
      // A run has no caller to report to; its owner sees what the run left behind.
    }
    std::lock_guard<std::mutex> done(fMutex);
    fRunning = false;
    fEnded.notify_all();
  });
}

void Thread::Wait() {
  std::unique_lock<std::mutex> lock(fMutex);
  if (fThread.joinable() && fThread.get_id() == std::this_thread::get_id()) return;  // a run waiting for itself
  fEnded.wait(lock, [this] { return !fRunning; });
  if (!fThread.joinable()) return;
  std::thread t;
  t.swap(fThread);
  lock.unlock();
  t.join();
}

int Thread::State() {
  std::lock_guard<std::mutex> lock(fMutex);
  return fRunning ? Running : NotRunning;
}
