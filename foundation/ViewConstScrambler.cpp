#include "ViewConstScrambler.h"

#include "GlobalsNyPaths.h"
#include "ViewConstPaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

bool ReadFully(int fd, char* buf, size_t want, size_t& got) {
  got = 0;
  while (got < want) {
    const ssize_t r = ::read(fd, buf + got, want - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return true;
}

bool WriteFully(int fd, const char* buf, size_t size) {
  while (size > 0) {
    const ssize_t w = ::write(fd, buf, size);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    buf += w;
    size -= static_cast<size_t>(w);
  }
  return true;
}

// Closes a descriptor once, when the scope ends without an explicit close.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  bool Close() {
    const int r = ::close(fd);
    fd = -1;
    return r == 0;
  }
};

}  // namespace

bool EncryptDecryptFileEnd(const std::string& path, bool encrypt) {
  if (!GlobalsNy::MyGetFolderItem(path)) return false;
  Fd in;
  in.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in.fd < 0) return false;
  struct stat st;
  if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;

  // The new content goes to a temporary file beside the old one, so that the final rename
  // replaces it in one step and a failure before that leaves the old file as it was.
  std::string tempPath = ExtractFilePath(path) + ".nxscramble-XXXXXX";
  Fd out;
  out.fd = ::mkostemp(tempPath.data(), O_CLOEXEC);
  if (out.fd < 0) return false;
  bool ok = true;
  {
    std::unique_ptr<char[]> buffer(new char[kChunkSize]);
    uint64_t offset = 0;
    for (;;) {
      size_t got = 0;
      if (!ReadFully(in.fd, buffer.get(), kChunkSize, got)) {
        ok = false;
        break;
      }
      if (got == 0) break;
      ScrambleChunk(buffer.get(), got, offset, encrypt);
      if (!WriteFully(out.fd, buffer.get(), got)) {
        ok = false;
        break;
      }
      offset += got;
    }
  }
  // The owner can only be kept where the process may give files away; the mode always is.
  // (chown may clear set-id bits, so the mode is set after it.)
  if (ok && ::fchown(out.fd, st.st_uid, st.st_gid) != 0) { /* keep our own ownership */ }
  ok = ok && ::fchmod(out.fd, st.st_mode & 07777) == 0;
  // The data must be on disk before the rename makes it the only copy.
  ok = ok && ::fsync(out.fd) == 0;
  ok = out.Close() && ok;
  ok = ok && ::rename(tempPath.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(tempPath.c_str());
    return false;
  }
  // Make the rename itself durable; the file is already replaced, so a failure here changes nothing.
  const std::string folder = ExtractFilePath(path);
  if (const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

}  // namespace ViewConst
