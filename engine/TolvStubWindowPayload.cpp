// The payload's way to the disk, apart from the steps around it so that tools can measure it alone:
// one streamed pass that copies and unscrambles, and the size estimate of the progress bar.
#include "TolvStubWindow.h"

#include "PendingFile.h"
#include "PosixFile.h"
#include "ViewConstPaths.h"
#include "ViewConstScrambler.h"

#include <fcntl.h>

#include <cerrno>
#include <vector>

namespace {

// The payload goes through one buffer of this size: no whole-file buffers, whatever its size. Small
// enough to stay in the processor's cache, so the copy takes less memory bandwidth from the expansion
// running beside it.
constexpr size_t kCopyBufferSize = 128 << 10;

}  // namespace

bool TolvStubWindow::CopyPayloadUnscrambled(const std::string& source, const std::string& target, bool* nameTaken,
                                            const std::atomic<bool>* stop, const std::function<bool(int fd)>& claim) {
  Posix::UniqueFd in = Posix::Open(source, O_RDONLY);
  if (!in) return false;
  Posix::FileStatus status;
  if (!Posix::Status(in.Get(), status) || !status.regular) return false;
  const std::string name = ViewConst::ExtractFileName(target);
  if (!Posix::IsSingleName(name)) return false;
  PendingFile out(ViewConst::ExtractFilePath(target), ".nxpart-", 0600);
  if (!out.Created()) return false;
  std::vector<char> buffer(kCopyBufferSize);
  uint64_t offset = 0;
  for (;;) {
    if (stop && stop->load(std::memory_order_relaxed)) return false;
    size_t got = 0;
    if (!Posix::ReadAll(in.Get(), buffer.data(), buffer.size(), got)) return false;
    if (got == 0) break;
    ViewConst::ScrambleChunk(buffer.data(), got, offset, false);
    if (!Posix::WriteAll(out.Fd(), buffer.data(), got)) return false;
    offset += got;
  }
  if (claim && !claim(out.Fd())) return false;
  // Never over an item found at the name: in a shared folder it may be anyone's.
  if (out.Commit(name, PendingFile::Sync::kNo, PendingFile::Place::kNew)) return true;
  if (errno == EEXIST && nameTaken) *nameTaken = true;
  return false;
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
