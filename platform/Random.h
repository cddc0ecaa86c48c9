#pragma once
// The framework's random-number generator.

#include <cstdint>
#include <random>

class Random {
public:
  Random();  // seeded from the system's entropy source
  explicit Random(uint64_t seed);
  // A whole number from low to high, both included.
  int64_t InRange(int64_t low, int64_t high);

private:
  std::mt19937_64 fEngine;
};
