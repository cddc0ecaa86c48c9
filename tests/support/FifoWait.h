#pragma once
// A named pipe planted where a file is expected: opening it for reading waits until someone opens
// it for writing. Used to check that a routine never waits on one.

#include <chrono>
#include <functional>
#include <string>

// Runs call on a thread of its own while the named pipe at fifo stands. True when call returned
// within timeout; otherwise a writer opens and closes the pipe to release the waiting call, which
// is then joined, and the result is false.
bool ReturnsWithoutWaitingOnFifo(const std::string& fifo, const std::function<void()>& call,
                                 std::chrono::seconds timeout = std::chrono::seconds(10));
