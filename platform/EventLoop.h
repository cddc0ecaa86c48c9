#pragma once
// The framework's Application.DoEvents: lets the main thread's event loop run for a while, so that
// windows repaint and timers fire during a long step.

#include <cstdint>

namespace EventLoop {

// Handles the pending events, then waits for new ones, for about the given milliseconds in all.
void DoEvents(int64_t milliseconds);

}  // namespace EventLoop
