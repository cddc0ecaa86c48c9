#include "ExpansionSeam.h"

#include "Quit.h"

#include <utility>

namespace ExpansionSeam {
namespace {
AfterEntries& Slot() {
  static AfterEntries slot;
  return slot;
}
}  // namespace

const AfterEntries& Current() { return Slot(); }

ScopedAfterEntries::ScopedAfterEntries(int64_t entries, std::function<void()> step)
    : ScopedSwap<AfterEntries>(Slot(), AfterEntries{entries, std::move(step)}) {}

void Hold::AfterEntry(int64_t entriesDone) {
  if (fSeam.entries < 0 || entriesDone < fSeam.entries) return;
  std::unique_lock<std::mutex> lock(fLock);
  fHeld = true;
  fChanged.wait(lock, [this] { return fReleased; });
}

void Hold::Poll() {
  if (fSeam.entries < 0) return;
  {
    std::lock_guard<std::mutex> lock(fLock);
    if (!fHeld || fTaken) return;
    fTaken = true;
  }
  if (fSeam.step) fSeam.step();
  QuitGuard::RethrowIfPending();
  Release();
}

void Hold::Release() {
  std::lock_guard<std::mutex> lock(fLock);
  fReleased = true;
  fChanged.notify_all();
}

}  // namespace ExpansionSeam
