// Helper of bench/option_download_bench.sh: a large option archive made on the fly, and a bundle
// that downloads it. Not a test.
//
//   option_download_bench serve <GiB>                 serves a stored zip of one <GiB> file at
//                                                     /announced/Big.zip and /unannounced/Big.zip
//                                                     (no Content-Length); prints the base URL, the
//                                                     archive's and its file's sizes, then
//                                                     serves until standard input closes
//   option_download_bench bundle <work> <url>         writes an installer bundle whose one option
//                                                     downloads <url>; prints its executable
//   option_download_bench get <url> <folder>          the installer's download alone
//                                                     (GlobalsNy::HttpGetToFile into a temporary
//                                                     file of folder, as DownloadURL does); prints
//                                                     its time and peak memory
//
// The archive is never held whole: the server writes it a slice at a time from a 1 MiB block of
// pseudo-random bytes, rotated for each MiB so that no two neighbouring MiB are alike.
#include "BundleBuilder.h"
#include "GlobalsNyHttp.h"
#include "PendingFile.h"
#include "TestHttpServer.h"

#include <QApplication>

#include <sys/resource.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kBlock = 1 << 20;
constexpr int kRotations = 7;

void Put16(std::string& s, uint16_t v) {
  for (int i = 0; i < 2; ++i) s.push_back(char(v >> (8 * i)));
}
void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char(v >> (8 * i)));
}
void Put64(std::string& s, uint64_t v) {
  for (int i = 0; i < 8; ++i) s.push_back(char(v >> (8 * i)));
}

// One stored zip64 entry "big.bin" of `size` bytes: local header, data, central directory,
// zip64 end records, end record. The data's CRC comes from the few distinct blocks, combined.
class GeneratedZip {
public:
  explicit GeneratedZip(uint64_t size) : fSize(size), fBlock(kBlock) {
    uint64_t x = 88172645463325252ull;
    for (auto& c : fBlock) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      c = char(x);
    }
    uLong rotated[kRotations];
    for (int r = 0; r < kRotations; ++r) {
      std::vector<char> b = Rotation(r);
      rotated[r] = crc32(0, reinterpret_cast<const Bytef*>(b.data()), uInt(b.size()));
    }
    uLong crc = 0;
    uint64_t whole = size / kBlock;
    for (uint64_t i = 0; i < whole; ++i) crc = crc32_combine(crc, rotated[i % kRotations], z_off_t(kBlock));
    if (uint64_t rest = size % kBlock) {
      std::vector<char> b = Rotation(int(whole % kRotations));
      crc = crc32_combine(crc, crc32(0, reinterpret_cast<const Bytef*>(b.data()), uInt(rest)), z_off_t(rest));
    }
    const std::string name = "big.bin";
    Put32(fHead, 0x04034b50);
    Put16(fHead, 45), Put16(fHead, 0), Put16(fHead, 0), Put16(fHead, 0), Put16(fHead, 0x21);
    Put32(fHead, uint32_t(crc)), Put32(fHead, 0xFFFFFFFF), Put32(fHead, 0xFFFFFFFF);
    Put16(fHead, uint16_t(name.size())), Put16(fHead, 20);
    fHead += name;
    Put16(fHead, 1), Put16(fHead, 16), Put64(fHead, size), Put64(fHead, size);

    const uint64_t cdOffset = fHead.size() + size;
    std::string cd;
    Put32(cd, 0x02014b50);
    Put16(cd, (3 << 8) | 45), Put16(cd, 45), Put16(cd, 0), Put16(cd, 0), Put16(cd, 0), Put16(cd, 0x21);
    Put32(cd, uint32_t(crc)), Put32(cd, 0xFFFFFFFF), Put32(cd, 0xFFFFFFFF);
    Put16(cd, uint16_t(name.size())), Put16(cd, 20), Put16(cd, 0), Put16(cd, 0), Put16(cd, 0);
    Put32(cd, 0100644u << 16), Put32(cd, 0);
    cd += name;
    Put16(cd, 1), Put16(cd, 16), Put64(cd, size), Put64(cd, size);
    fTail = cd;
    const uint64_t eocd64 = cdOffset + cd.size();
    Put32(fTail, 0x06064b50), Put64(fTail, 44), Put16(fTail, 45), Put16(fTail, 45), Put32(fTail, 0), Put32(fTail, 0);
    Put64(fTail, 1), Put64(fTail, 1), Put64(fTail, cd.size()), Put64(fTail, cdOffset);
    Put32(fTail, 0x07064b50), Put32(fTail, 0), Put64(fTail, eocd64), Put32(fTail, 1);
    Put32(fTail, 0x06054b50), Put16(fTail, 0), Put16(fTail, 0), Put16(fTail, 1), Put16(fTail, 1);
    Put32(fTail, uint32_t(cd.size())), Put32(fTail, 0xFFFFFFFF), Put16(fTail, 0);
  }

  uint64_t Length() const { return fHead.size() + fSize + fTail.size(); }
  uint64_t FileSize() const { return fSize; }

  void Write(uint64_t offset, char* out, size_t n) const {
    while (n > 0) {
      size_t piece;
      if (offset < fHead.size()) {
        piece = std::min<uint64_t>(n, fHead.size() - offset);
        std::memcpy(out, fHead.data() + offset, piece);
      } else if (offset < fHead.size() + fSize) {
        uint64_t at = offset - fHead.size();
        uint64_t inBlock = at % kBlock;
        piece = std::min<uint64_t>({n, kBlock - inBlock, fSize - at});
        int r = int((at / kBlock) % kRotations);
        // Rotation r starts r bytes into the block and wraps round: at most two copies.
        uint64_t from = (inBlock + r) % kBlock;
        size_t first = std::min<uint64_t>(piece, kBlock - from);
        std::memcpy(out, fBlock.data() + from, first);
        std::memcpy(out + first, fBlock.data(), piece - first);
      } else {
        uint64_t at = offset - fHead.size() - fSize;
        piece = std::min<uint64_t>(n, fTail.size() - at);
        std::memcpy(out, fTail.data() + at, piece);
      }
      out += piece, offset += piece, n -= piece;
    }
  }

private:
  std::vector<char> Rotation(int r) const {
    std::vector<char> b(kBlock);
    for (uint64_t i = 0; i < kBlock; ++i) b[i] = fBlock[(i + r) % kBlock];
    return b;
  }

  uint64_t fSize;
  std::vector<char> fBlock;
  std::string fHead, fTail;
};

int Serve(double gib) {
  auto zip = std::make_shared<GeneratedZip>(uint64_t(gib * double(uint64_t(1) << 30)));
  TestHttpServer server;
  for (bool announce : {true, false}) {
    TestHttpServer::Answer a;
    a.mode = TestHttpServer::Mode::Flood;
    a.bytes = zip->Length();
    a.announceLength = announce;
    a.generate = [zip](uint64_t offset, char* out, size_t n) { zip->Write(offset, out, n); };
    server.SetAnswer(announce ? "/announced/Big.zip" : "/unannounced/Big.zip", a);
  }
  std::printf("%s %llu %llu\n", server.Url("/").c_str(), static_cast<unsigned long long>(zip->Length()),
              static_cast<unsigned long long>(zip->FileSize()));
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

int Bundle(const std::string& work, const std::string& url) {
  BundleBuilder b(work + "/Disc");
  b.SetExecutable(BundleBuilder::Executable::Installer)
      .SetTargetFolder("MyApp")
      .SetApplicationFolder(true)
      .SetPayload({{"MyApp/readme.txt", "hello"}})
      .SetInstallOptions("Big," + url + ",MyOption");
  b.Write();
  std::printf("%s\n", b.ExecutablePath().c_str());
  return 0;
}

int Get(const std::string& url, const std::string& folder) {
  const auto start = std::chrono::steady_clock::now();
  PendingFile file(folder, ".nxdownload-");
  int64_t length = GlobalsNy::HttpGetToFile(url, file.Writer(), 600);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  std::printf("%lld bytes in %.2f s, peak %ld KiB\n", static_cast<long long>(length), seconds, u.ru_maxrss);
  return length > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "serve") return Serve(std::atof(args[1].c_str()));
  if (args.size() == 3 && args[0] == "bundle") return Bundle(args[1], args[2]);
  if (args.size() == 3 && args[0] == "get") return Get(args[1], args[2]);
  std::fprintf(stderr, "usage: option_download_bench serve <GiB> | bundle <work> <url> | get <url> <folder>\n");
  return 2;
}
