#pragma once
// The system alert sound. Tests install a recorder so they can tell that it sounded.

#include "ScopedSwap.h"

#include <functional>

void Beep();

namespace BeepSound {
// Replaces the sound with recorder while the object lives; the sound in place before comes back
// when it ends.
class ScopedOverride : ScopedSwap<std::function<void()>> {
public:
  explicit ScopedOverride(std::function<void()> recorder);
};
}  // namespace BeepSound
