/*
 * Offers the scheduler a turn for other threads, then returns.
 */
#include "YieldPoint.h"

#include <thread>

// Only a scheduling hint: the call may return at once.
void YieldPoint() { std::this_thread::yield(); }
