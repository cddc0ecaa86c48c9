// One libFuzzer program per entry of FuzzEntries.h; NX_FUZZ_ENTRY names the entry.
#include "FuzzEntries.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Fuzz::StartUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string problem = Fuzz::NX_FUZZ_ENTRY(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "fuzz target found a fault: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
