/*
 * Keeps the after-entries step in a function-local slot that ScopedAfterEntries swaps for a test's
 * own. When that slot holds none, Current falls back to a process-wide hold built from
 * ProcessSeams. Each Hold copies the current step when it is made. An expanding thread then blocks
 * in AfterEntry under fLock until Poll, on the main thread, has run the step and called Release;
 * fTaken keeps the step from running twice.
 */
#include "ExpansionSeam.h"

#include "EventLoop.h"
#include "ProcessSeams.h"
#include "Quit.h"
#include "Unattended.h"

#include <string>
#include <utility>

namespace ExpansionSeam {
namespace {

AfterEntries& Slot() {
  static AfterEntries slot;
  return slot;
}

AfterEntries ProcessHold() {
  const int64_t entries = ProcessSeams::HoldAfterEntries();
  if (entries < 0) return {};
  return {entries, [entries] {
            Unattended::Note("hold", "expansion after " + std::to_string(entries) + " entries");
            // DoEvents throws a quit on as soon as one is requested.
            while (!QuitGuard::Pending() && !ProcessSeams::HoldReleased()) EventLoop::DoEvents(10);
          }};
}

}  // namespace

const AfterEntries& Current() {
  if (Slot().entries >= 0) return Slot();
  // Built on the first call that finds no scoped step, so a hold setting that changes after that
  // is not seen.
  static const AfterEntries process = ProcessHold();
  return process;
}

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
