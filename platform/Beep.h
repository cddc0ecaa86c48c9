#pragma once
// The system alert sound. Tests install a recorder so they can tell that it sounded.

#include <functional>

void Beep();

namespace BeepSound {
// Replaces the sound with recorder while the object lives; the sound in place before comes back
// when it ends.
class ScopedOverride {
public:
  explicit ScopedOverride(std::function<void()> recorder);
  ~ScopedOverride();
  ScopedOverride(const ScopedOverride&) = delete;
  ScopedOverride& operator=(const ScopedOverride&) = delete;

private:
  std::function<void()> fPrevious;
};
}  // namespace BeepSound
