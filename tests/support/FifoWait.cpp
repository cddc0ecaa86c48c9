#include "FifoWait.h"

#include "Deadline.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

bool ReturnsWithoutWaitingOnFifo(const std::string& fifo, const std::function<void()>& call,
                                 std::chrono::seconds timeout) {
  std::promise<void> done;
  std::future<void> returned = done.get_future();
  std::thread runner([&] {
    call();
    done.set_value();
  });
  const bool inTime = returned.wait_for(timeout) == std::future_status::ready;
  // A reader blocked in open(2) is let through by a writer; it then reads the end of the pipe.
  const auto end = std::chrono::steady_clock::now() + Deadline::kWait;
  while (returned.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    if (std::chrono::steady_clock::now() < end) continue;
    // The call waits on something else: the thread cannot be ended, so the test program ends here.
    std::fprintf(stderr, "waited %lld s for a call to return once the pipe %s was opened for writing\n",
                 static_cast<long long>(Deadline::kWait.count()), fifo.c_str());
    std::abort();
  }
  runner.join();
  return inTime;
}
