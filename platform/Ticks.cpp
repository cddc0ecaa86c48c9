#include "Ticks.h"

#include <chrono>

namespace {
std::function<int64_t()>& Source() {
  static std::function<int64_t()> source;
  return source;
}
}  // namespace

int64_t Ticks() {
  if (Source()) return Source()();
  using namespace std::chrono;
  auto since = steady_clock::now().time_since_epoch();
  return duration_cast<microseconds>(since).count() * 60 / 1000000;
}

void TickClock::SetSource(std::function<int64_t()> source) { Source() = std::move(source); }
