// Times ViewConst::EncryptDecryptFileEnd on a large file and reports throughput and peak memory.
//   scrambler_bench [folder] [size in MiB]     (defaults: $TMPDIR or /tmp, 1024)
#include "ViewConstScrambler.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr size_t kBlock = 1 << 20;

// Block n of the test content: cheap to make again for the final comparison.
void FillBlock(std::vector<char>& block, uint64_t n) {
  uint64_t x = n * 0x9E3779B97F4A7C15ull + 1;
  for (auto& c : block) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
}

long PeakRssKiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder = argc > 1 ? argv[1] : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  const uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
  const std::string path = folder + "/scrambler_bench.bin";
  std::vector<char> block(kBlock);

  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return std::perror(path.c_str()), 1;
  for (uint64_t n = 0; n < mib; ++n) {
    FillBlock(block, n);
    std::fwrite(block.data(), 1, block.size(), f);
  }
  std::fclose(f);
  const double bytes = static_cast<double>(mib) * kBlock;
  std::printf("file: %s, %llu MiB\npeak RSS before: %ld KiB\n", path.c_str(),
              static_cast<unsigned long long>(mib), PeakRssKiB());

  // The transform alone, without the disk: the same amount of bytes through one buffer.
  {
    FillBlock(block, 0);
    auto t0 = std::chrono::steady_clock::now();
    for (uint64_t n = 0; n < mib; ++n) ViewConst::ScrambleChunk(block.data(), block.size(), n * kBlock, n & 1);
    const double s = Seconds(t0);
    std::printf("in memory : %.3f s = %.3f GB/s (checksum byte %d)\n", s, bytes / s / 1e9, block[1]);
  }

  for (bool encrypt : {true, false}) {
    auto t0 = std::chrono::steady_clock::now();
    const bool ok = ViewConst::EncryptDecryptFileEnd(path, encrypt);
    const double s = Seconds(t0);
    std::printf("%s: %s in %.3f s = %.3f GB/s (%.3f GiB/s), peak RSS %ld KiB\n",
                encrypt ? "scramble  " : "unscramble", ok ? "ok" : "FAILED", s, bytes / s / 1e9,
                bytes / s / (1 << 30), PeakRssKiB());
  }

  // The round trip must give the original bytes back.
  f = std::fopen(path.c_str(), "rb");
  std::vector<char> read(kBlock);
  bool same = f != nullptr;
  for (uint64_t n = 0; same && n < mib; ++n) {
    FillBlock(block, n);
    same = std::fread(read.data(), 1, read.size(), f) == read.size() && read == block;
  }
  if (f) std::fclose(f);
  std::printf("round trip: %s\n", same ? "identical" : "DIFFERENT");
  ::unlink(path.c_str());
  return same ? 0 : 1;
}
