// Measures the installer's own road from the scrambled payload to an installed folder, for
// bench/expansion_bench.sh. Not a test.
//
//   expansion_bench scramble <plain.zip> <Data2>       writes the stored (scrambled) form
//   expansion_bench install <Data2> <folder> <threads> copy + unscramble in one pass beside the expansion
//   expansion_bench expand <zip> <folder> <threads>     the expansion alone
//   expansion_bench memory <megabytes>                 unscrambling in memory against memcpy
#include "Archive.h"
#include "TolvStubWindow.h"
#include "ViewConstScrambler.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <vector>

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

long MaxRssMegabytes() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

int Scramble(const std::string& in, const std::string& out) {
  std::ifstream src(in, std::ios::binary);
  std::ofstream dst(out, std::ios::binary | std::ios::trunc);
  std::vector<char> buf(1 << 20);
  uint64_t offset = 0;
  while (src) {
    src.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const auto n = static_cast<size_t>(src.gcount());
    if (n == 0) break;
    ViewConst::ScrambleChunk(buf.data(), n, offset, true);
    dst.write(buf.data(), static_cast<std::streamsize>(n));
    offset += n;
  }
  return dst ? 0 : 1;
}

int Install(const std::string& data2, const std::string& folder, int threads) {
  // As the installer does it: the archive is written by one copy-and-unscramble pass while the
  // expansion reads "Data2" itself, unscrambling on the way in; the archive is deleted afterwards.
  const auto start = std::chrono::steady_clock::now();
  const std::string archive = folder + "/Payload.zip";
  double copy = 0;
  auto copying = std::async(std::launch::async, [&] {
    const bool ok = TolvStubWindow::CopyPayloadUnscrambled(data2, archive);
    copy = Seconds(start);
    return ok;
  });
  Archive::ExpandOptions options;
  options.decode = [](char* data, size_t size, int64_t offset) {
    ViewConst::ScrambleChunk(data, size, static_cast<uint64_t>(offset), false);
  };
  const auto result = Archive::ExpandZipParallel(data2, folder, options, threads);
  const bool copied = copying.get();
  std::remove(archive.c_str());
  const double total = Seconds(start);
  if (!copied) {
    std::fprintf(stderr, "copy failed\n");
    return 1;
  }
  if (!result.ok) {
    std::fprintf(stderr, "expansion failed: %s\n", result.error.c_str());
    return 1;
  }
  std::printf("%.3f %.3f %ld %lld\n", total, copy, MaxRssMegabytes(), static_cast<long long>(result.entriesWritten));
  return 0;
}

int Expand(const std::string& zip, const std::string& folder, int threads) {
  const auto start = std::chrono::steady_clock::now();
  const auto result = Archive::ExpandZipParallel(zip, folder, {}, threads);
  std::printf("%.3f %ld %lld\n", Seconds(start), MaxRssMegabytes(), static_cast<long long>(result.entriesWritten));
  return result.ok ? 0 : 1;
}

int Memory(size_t megabytes) {
  const size_t size = megabytes << 20;
  std::vector<char> a(size), b(size);
  for (size_t i = 0; i < size; i += 4096) a[i] = static_cast<char>(i), b[i] = 0;  // touch every page first
  double bestCopy = 1e9, bestScramble = 1e9;
  for (int run = 0; run < 5; ++run) {
    auto t0 = std::chrono::steady_clock::now();
    std::memcpy(b.data(), a.data(), size);
    bestCopy = std::min(bestCopy, Seconds(t0));
    t0 = std::chrono::steady_clock::now();
    ViewConst::ScrambleChunk(a.data(), size, 0, run % 2 == 0);
    bestScramble = std::min(bestScramble, Seconds(t0));
  }
  const double gb = static_cast<double>(size) / 1e9;
  std::printf("%.2f %.2f\n", gb / bestCopy, gb / bestScramble);
  return b[4096] == 42 ? 2 : 0;  // keeps the copy from being optimised away
}

}  // namespace

int main(int argc, char** argv) {
  Archive::PinLocalTimeZone();  // before any thread starts
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "scramble") return Scramble(args[1], args[2]);
  if (args.size() == 4 && args[0] == "install") return Install(args[1], args[2], std::atoi(args[3].c_str()));
  if (args.size() == 4 && args[0] == "expand") return Expand(args[1], args[2], std::atoi(args[3].c_str()));
  if (args.size() == 2 && args[0] == "memory") return Memory(std::strtoul(args[1].c_str(), nullptr, 10));
  std::fprintf(stderr, "usage: expansion_bench scramble|install|memory ...\n");
  return 2;
}
