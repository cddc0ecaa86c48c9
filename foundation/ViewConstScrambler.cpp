#include "ViewConstScrambler.h"

#include "GlobalsNyPaths.h"
#include "PosixFile.h"
#include "ViewConstPaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace ViewConst {

// Built twice, for AVX2 and for any x86-64 (chosen when the program loads), elsewhere once: the
// byte-wise vector add below is then one instruction per 32 or 16 bytes, which keeps the transform
// at memory-copy speed on large payloads.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void ScrambleChunk(char* data, size_t size, uint64_t offset, bool encrypt) {
  const uint8_t amount = encrypt ? kScramblerAmount : static_cast<uint8_t>(256 - kScramblerAmount);
  // Only the bytes at odd offsets of the whole change; a chunk may begin at either parity.
  auto* bytes = reinterpret_cast<uint8_t*>(data);
  const bool firstChanges = (offset & 1) != 0;
  typedef uint8_t Block __attribute__((vector_size(32)));
  Block add;
  for (size_t k = 0; k < sizeof add; ++k) add[k] = (k % 2 == 1) != firstChanges ? amount : 0;
  size_t i = 0;
  for (; i + sizeof add <= size; i += sizeof add) {
    Block block;
    std::memcpy(&block, bytes + i, sizeof block);
    block += add;  // byte-wise: no carry crosses into a neighbour
    std::memcpy(bytes + i, &block, sizeof block);
  }
  for (i += firstChanges ? 0 : 1; i < size; i += 2) bytes[i] = static_cast<uint8_t>(bytes[i] + amount);
}

std::string Encrypt(const std::string& text) {
  std::string out = text;
  if (!out.empty()) ScrambleChunk(out.data(), out.size(), 0, true);
  return out;
}

void DecryptStr(std::string& text) {
  if (!text.empty()) ScrambleChunk(text.data(), text.size(), 0, false);
}

namespace {

constexpr size_t kChunkSize = 1 << 20;

}  // namespace

bool EncryptDecryptFileEnd(const std::string& path, bool encrypt) {
  if (!GlobalsNy::MyGetFolderItem(path)) return false;
  Posix::UniqueFd in = Posix::Open(path, O_RDONLY);
  if (!in) return false;
  Posix::FileStatus status;
  if (!Posix::Status(in.Get(), status) || !status.regular) return false;

  // The new content goes to a temporary file beside the old one, so that the final rename
  // replaces it in one step and a failure before that leaves the old file as it was.
  std::string tempPath = ExtractFilePath(path) + ".nxscramble-XXXXXX";
  Posix::UniqueFd out = Posix::CreateUniqueFile(tempPath);
  if (!out) return false;
  bool ok = true;
  {
    std::unique_ptr<char[]> buffer(new char[kChunkSize]);
    uint64_t offset = 0;
    for (;;) {
      size_t got = 0;
      if (!Posix::ReadAll(in.Get(), buffer.get(), kChunkSize, got)) {
        ok = false;
        break;
      }
      if (got == 0) break;
      ScrambleChunk(buffer.get(), got, offset, encrypt);
      if (!Posix::WriteAll(out.Get(), buffer.get(), got)) {
        ok = false;
        break;
      }
      offset += got;
    }
  }
  // The owner can only be kept where the process may give files away; the mode always is.
  // (chown may clear set-id bits, so the mode is set after it.)
  if (ok && ::fchown(out.Get(), status.owner, status.group) != 0) { /* keep our own ownership */ }
  ok = ok && ::fchmod(out.Get(), status.permissions) == 0;
  // The data must be on disk before the rename makes it the only copy.
  ok = ok && ::fsync(out.Get()) == 0;
  ok = out.Close() && ok;
  ok = ok && ::rename(tempPath.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(tempPath.c_str());
    return false;
  }
  // Make the rename itself durable; the file is already replaced, so a failure here changes nothing.
  Posix::SyncFolder(ExtractFilePath(path));
  return true;
}

}  // namespace ViewConst
