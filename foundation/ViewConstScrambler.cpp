#include "ViewConstScrambler.h"

#include "GlobalsNyPaths.h"
#include "PendingFile.h"
#include "PosixFile.h"
#include "ViewConstPaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  const std::string name = ExtractFileName(path);
  Posix::UniqueFd folder = Posix::Open(ExtractFilePath(path), O_RDONLY | O_DIRECTORY);
  if (!folder || !Posix::IsSingleName(name)) return false;
  // Only a file is transformed: a link is not followed, a pipe or device is not waited on.
  Posix::UniqueFd in = Posix::OpenAt(folder.Get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (!in) return false;
  Posix::FileStatus status;
  if (!Posix::Status(in.Get(), status) || !status.regular) return false;

  // The new content takes the old one's place only once it is whole and on disk; a failure
  // before that leaves the old file as it was.
  PendingFile out(folder.Get(), ".nxpart-", 0600);
  if (!out.Created()) return false;
  {
    std::unique_ptr<char[]> buffer(new char[kChunkSize]);
    uint64_t offset = 0;
    for (;;) {
      size_t got = 0;
      if (!Posix::ReadAll(in.Get(), buffer.get(), kChunkSize, got)) return false;
      if (got == 0) break;
      ScrambleChunk(buffer.get(), got, offset, encrypt);
      if (!Posix::WriteAll(out.Fd(), buffer.get(), got)) return false;
      offset += got;
    }
  }
  // The owner can only be kept where the process may give files away; the mode always is.
  // (chown may clear set-id bits, so the mode is set after it.)
  if (::fchown(out.Fd(), status.owner, status.group) != 0) { /* keep our own ownership */ }
  if (::fchmod(out.Fd(), status.permissions) != 0) return false;
  return out.Commit(name, PendingFile::Sync::kYes);
}

}  // namespace ViewConst
