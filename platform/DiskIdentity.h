#pragma once
// Which disk holds an item, told by the file system's own UUID (or volume serial), which stays the
// same through an unmount, a new mount point or another port, and differs between two disks that
// share a label and a mount path.

#include <functional>
#include <string>

namespace DiskIdentity {

// "uuid:<UUID or volume serial>" of the file system holding the item open at fd, read with libblkid
// from the block device its mount names as source (FUSE block mounts too); "" when that cannot be
// told: no block device (tmpfs, overlay, network shares), no UUID, no right to read it, any error.
// Never throws; reads /proc/self/mountinfo once and probes one device.
std::string Of(int fd);

// Tests answer for Of() through `of` while the object lives; the answer in place before comes back
// when it ends. Of() may be called on any thread meanwhile.
class ScopedOverride {
public:
  explicit ScopedOverride(std::function<std::string(int fd)> of);
  ~ScopedOverride();
  ScopedOverride(const ScopedOverride&) = delete;
  ScopedOverride& operator=(const ScopedOverride&) = delete;

private:
  std::function<std::string(int fd)> fPrevious;
};

}  // namespace DiskIdentity
