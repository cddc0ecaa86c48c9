// The payload's way to the disk, apart from the steps around it so that tools can measure it alone:
// one streamed pass that copies and unscrambles, and the size estimate of the progress bar.
#include "TolvStubWindow.h"

#include "ViewConstScrambler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

// The payload goes through one buffer of this size: no whole-file buffers, whatever its size. Small
// enough to stay in the processor's cache, so the copy takes less memory bandwidth from the expansion
// running beside it.
constexpr size_t kCopyBufferSize = 128 << 10;

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t w = ::write(fd, data, size);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    size -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

bool TolvStubWindow::CopyPayloadUnscrambled(const std::string& source, const std::string& target) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return false;
  }
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (out < 0) {
    ::close(in);
    return false;
  }
  std::vector<char> buffer(kCopyBufferSize);
  uint64_t offset = 0;
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ViewConst::ScrambleChunk(buffer.data(), static_cast<size_t>(n), offset, false);
    if (!WriteAll(out, buffer.data(), static_cast<size_t>(n))) {
      ok = false;
      break;
    }
    offset += static_cast<uint64_t>(n);
  }
  ::close(in);
  if (::close(out) != 0) ok = false;
  if (!ok) ::unlink(target.c_str());
  return ok;
}

int64_t TolvStubWindow::ZipFileWaitTicks(int64_t length, bool minorVersion13) {
  int64_t t = (length / 3000000 + 1) * 30;
  if (minorVersion13) t *= 2;
  if (length > 300000000) {
    t = static_cast<int64_t>(static_cast<double>(t) / 4);
  } else if (length > 30000000) {
    t = static_cast<int64_t>(static_cast<double>(t) / 2);
  }
  return t;
}
