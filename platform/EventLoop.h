#pragma once
// The framework's Application.DoEvents: lets the main thread's event loop run for a while, so that
// windows repaint and timers fire during a long step.

#include <cstdint>

namespace EventLoop {

// Handles the events that arrive during about the given milliseconds. A quit requested meanwhile
// is thrown again on return (see Quit.h).
void DoEvents(int64_t milliseconds);

}  // namespace EventLoop
