#pragma once
// Repeatable random bytes for hostile-input tests: mostly invalid UTF-8, every byte value present.

#include <random>
#include <string>

inline std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}
