#pragma once
// The framework's keyboard state. Keys are named by their macOS virtual key codes; of those only
// the codes in the table of Keyboard.cpp are known (122 = F1), any other code reads as up.
//
// The state is kept by an application-wide event filter, installed when the QApplication starts,
// from the key presses and releases that reach this application's windows; a key held down while
// another application has the focus is not seen, and every key counts as up again when the
// application loses the focus.

#include <cstdint>

namespace Keyboard {

// True when the key is down at this moment.
bool AsyncKeyDown(int64_t keyCode);

}  // namespace Keyboard
