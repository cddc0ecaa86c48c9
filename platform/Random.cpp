/*
 * Draws uniform whole numbers from a 64-bit Mersenne Twister, seeded by entropy or by the caller;
 * reversed bounds are swapped first.
 */
#include "Random.h"

#include <utility>

Random::Random() : fEngine(std::random_device{}()) {}
Random::Random(uint64_t seed) : fEngine(seed) {}

int64_t Random::InRange(int64_t low, int64_t high) {
  if (high < low) std::swap(low, high);
  return std::uniform_int_distribution<int64_t>(low, high)(fEngine);
}
