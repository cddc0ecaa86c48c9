#include "ExpansionSeam.h"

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

}  // namespace ExpansionSeam
