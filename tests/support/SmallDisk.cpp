/*
 * Mounts a tmpfs of the given size over a TempFolder, detaches it at the end, and reports free
 * space from statvfs. Fill appends 4096-byte blocks to a ballast file while that space allows, and
 * SetReadOnly remounts with the same size options.
 */
#include "SmallDisk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <vector>

namespace {
std::string Options(int64_t bytes) { return "size=" + std::to_string(bytes) + ",mode=0755"; }
}  // namespace

SmallDisk::SmallDisk(int64_t bytes) : fBytes(bytes) {
  fMounted = ::mount("nxsmalldisk", fFolder.Path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                     Options(bytes).c_str()) == 0;
}

SmallDisk::~SmallDisk() {
  if (fMounted) ::umount2(fFolder.Path().c_str(), MNT_DETACH);
}

int64_t SmallDisk::FreeBytes() const {
  struct statvfs st {};
  if (::statvfs(fFolder.Path().c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

void SmallDisk::Fill(int64_t leave) {
  const int fd = ::open((fFolder / "ballast").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::vector<char> block(4096, 'x');
  // Stops once less than leave plus one block is free, so with leave 0 the disk ends with under
  // 4096 bytes free; a failed write also ends the loop.
  while (FreeBytes() >= leave + static_cast<int64_t>(block.size())) {
    if (::write(fd, block.data(), block.size()) <= 0) break;
  }
  ::close(fd);
}

bool SmallDisk::SetReadOnly(bool readOnly) {
  return ::mount("nxsmalldisk", fFolder.Path().c_str(), "tmpfs",
                 MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0), Options(fBytes).c_str()) == 0;
}
