#pragma once
// The one shape of every test seam: a value put in a slot while the object lives, the value before
// put back when it ends, so overrides nest.

#include <utility>

template <class T>
class ScopedSwap {
public:
  ScopedSwap(T& slot, T value) : fSlot(slot), fPrevious(std::exchange(slot, std::move(value))) {}
  ~ScopedSwap() { fSlot = std::move(fPrevious); }
  ScopedSwap(const ScopedSwap&) = delete;
  ScopedSwap& operator=(const ScopedSwap&) = delete;

private:
  T& fSlot;
  T fPrevious;
};
