#include "FifoWait.h"

#include <fcntl.h>
#include <unistd.h>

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
  while (returned.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  runner.join();
  return inTime;
}
