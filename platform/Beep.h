#pragma once
// The system alert sound. Tests install a recorder so they can tell that it sounded.

#include <functional>

void Beep();

namespace BeepSound {
// Replaces the sound with recorder; an empty function restores QApplication::beep.
void SetForTesting(std::function<void()> recorder);
}  // namespace BeepSound
