// What a settling may read on the disk as proof that an item is, or is not, the one a record names.
// The run's names are the proof that a folder is the run's and that a tree under them is; at a
// visible name, an undo deletes only an item it proves the run's, and any settling leaves alone an
// item its identity or sign shows to be another's.
//
// An identity (device, inode number, birth time, file handle) counts only where the file system
// keeps numbers across a remount, and tells an inode number used again from the item recorded by
// its birth time or, where there is none (ext4 with small inodes), by the generation its file handle
// carries; a file's size and modification time then show its bytes unchanged. Elsewhere a file or
// link is proven by its size and a 64-bit sum of its bytes, recorded from the staging folder before
// it was placed; never by a size and a time alone, and there a time is never compared (FAT keeps
// local times, read back with whatever offset the machine has).
#include "StagedInstall.h"
#include "StagedSteps.h"

#include "FileTree.h"

#include <fcntl.h>
#include <isa-l/crc64.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <cstddef>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace {

using Staged::Identity;
using Staged::Sign;

// The remount seam: while it is set, identities read as on a FUSE disk mounted afresh.
struct Remount {
  std::mutex lock;
  bool active = false;
  uint64_t dev = 0;
  uint64_t next = 2;
  std::map<std::pair<uint64_t, uint64_t>, uint64_t> numbers;
};
Remount& TheRemount() {
  static Remount remount;
  return remount;
}

bool Remounted() {
  Remount& r = TheRemount();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.active;
}

Identity Renumbered(const Identity& real) {
  Remount& r = TheRemount();
  std::lock_guard<std::mutex> guard(r.lock);
  if (!r.active || !real.Known()) return real;
  // Numbered in the order items are looked up, as FUSE does; no birth time, no handle.
  auto [at, added] = r.numbers.try_emplace({real.dev, real.ino}, r.next);
  if (added) ++r.next;
  return {r.dev, at->second, 0, 0};
}

// A hash of the item's file handle, read without opening the item: on ext4, XFS and btrfs it holds
// the inode's generation, which changes when a number is used again. 0 where there is none.
uint64_t HandleAt(int dir, const std::string& name) {
  struct {
    struct file_handle head;
    unsigned char bytes[MAX_HANDLE_SZ];
  } handle{};
  handle.head.handle_bytes = MAX_HANDLE_SZ;
  int mount = 0;
  if (::name_to_handle_at(dir, name.c_str(), &handle.head, &mount, name.empty() ? AT_EMPTY_PATH : 0) != 0) return 0;
  uint64_t hash = 1469598103934665603u;  // FNV-1a
  const auto mix = [&hash](unsigned char byte) { hash = (hash ^ byte) * 1099511628211u; };
  for (int shift = 0; shift < 32; shift += 8) mix(static_cast<unsigned char>(static_cast<uint32_t>(handle.head.handle_type) >> shift));
  // The handle's bytes run on past its header into the room given for them.
  const auto* bytes = reinterpret_cast<const unsigned char*>(&handle) + offsetof(struct file_handle, f_handle);
  for (unsigned i = 0; i < handle.head.handle_bytes && i < MAX_HANDLE_SZ; ++i) mix(bytes[i]);
  return hash ? hash : 1;
}

}  // namespace

namespace Staged {

bool StatAt(int dir, const std::string& name, struct statx& st) {
  const int flags = AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT | (name.empty() ? AT_EMPTY_PATH : 0);
  return ::statx(dir, name.c_str(), flags, STATX_TYPE | STATX_MODE | STATX_INO | STATX_BTIME | STATX_SIZE | STATX_MTIME, &st) == 0;
}

Identity IdentityOf(int dir, const std::string& name, const struct statx& st) {
  const uint64_t birth =
      (st.stx_mask & STATX_BTIME) ? static_cast<uint64_t>(st.stx_btime.tv_sec) * 1000000000u + st.stx_btime.tv_nsec : 0;
  // A handle counts only where numbers last; elsewhere it is not even read.
  const uint64_t handle = !birth && !Remounted() ? HandleAt(dir, name) : 0;
  return Renumbered({makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino, birth, handle});
}

Identity IdentityAt(int dir, const std::string& name) {
  struct statx st {};
  return StatAt(dir, name, st) ? IdentityOf(dir, name, st) : Identity{};
}

Sign SignOf(const struct statx& st) {
  if (S_ISREG(st.stx_mode)) return {1, st.stx_size, st.stx_mtime.tv_sec};
  if (S_ISDIR(st.stx_mode)) return {2, 0, 0};
  if (S_ISLNK(st.stx_mode)) return {3, st.stx_size, 0};
  return {4, 0, 0};
}

uint64_t SumAt(int dir, const std::string& name, const struct statx& st) {
  uint64_t crc = 0;
  if (S_ISLNK(st.stx_mode)) {
    std::string target(st.stx_size + 1, '\0');
    const ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) != st.stx_size) return 0;
    crc = crc64_ecma_refl(0, reinterpret_cast<const unsigned char*>(target.data()), static_cast<uint64_t>(n));
  } else if (S_ISREG(st.stx_mode)) {
    // Opened without blocking and checked to be the file stat saw: a pipe put there meanwhile is
    // never waited on.
    Posix::UniqueFd file = Posix::OpenAt(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    struct stat opened {};
    if (!file || ::fstat(file.Get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != st.stx_ino)
      return 0;
    // One block for each thread that reads, not one for each file.
    static constexpr size_t kBlock = size_t{1} << 18;
    thread_local const std::unique_ptr<unsigned char[]> block(new unsigned char[kBlock]);
    uint64_t total = 0;
    for (size_t got = kBlock; got == kBlock;) {
      if (!Posix::ReadAll(file.Get(), block.get(), kBlock, got)) return 0;
      crc = crc64_ecma_refl(crc, block.get(), got);
      total += got;
    }
    if (total != st.stx_size) return 0;
  } else {
    return 0;
  }
  return crc + 1 ? crc + 1 : 1;
}

bool KeepsNumbers(int fd) {
  if (Remounted()) return false;
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<uint64_t>(static_cast<uint32_t>(fs.f_type))) {
    case 0x65735546:  // FUSE (exfat-fuse, ntfs-3g, sshfs, virtiofs, ...)
    case 0x4d44:      // msdos, vfat
    case 0x2011bab0:  // exfat
    case 0x517b:      // smb
    case 0xfe534d42:  // smb2
    case 0xff534d42:  // cifs
    case 0x01021997:  // 9p
    case 0x786f4256:  // vboxsf
      return false;
    default:
      return true;
  }
}

// Another inode number, or the same number with another birth time or file handle (used again).
// With neither, the device must be the one recorded, or the base folder's new number for its
// recorded one (thenDev to nowDev).
bool Differs(const Identity& there, const Identity& recorded, uint64_t thenDev, uint64_t nowDev) {
  if (there.ino != recorded.ino) return true;
  if (there.birth && recorded.birth) return there.birth != recorded.birth;
  if (there.handle && recorded.handle) return there.handle != recorded.handle;
  return !(there.dev == recorded.dev || (recorded.dev == thenDev && there.dev == nowDev));
}

bool Site::Proves(int dir, const std::string& name, const Identity& id) const {
  if (!stable || !id.Known() || (!id.birth && !id.handle)) return false;
  const Identity there = IdentityAt(dir, name);
  return there.Known() && !Differs(there, id, then.dev, now);
}

bool Site::Owns(int dir, const std::string& name, const Record& r) const {
  struct statx st {};
  if (!StatAt(dir, name, st)) return false;
  const Sign there = SignOf(st);
  if (!r.sign.Known() || there.kind != r.sign.kind || (there.kind == 1 && there.size != r.sign.size)) return false;
  // Where numbers last, the inode proves the item and its time that its bytes are still the run's:
  // a file rewritten in place is the user's.
  if (stable)
    return r.id.Known() && !Differs(IdentityOf(dir, name, st), r.id, then.dev, now) &&
           (there.kind != 1 || there.mtime == r.sign.mtime);
  switch (there.kind) {
    case 2:
      return true;
    case 1:
    case 3:
      // The payload's own bytes, never a size and a time alone.
      return r.sign.sum != 0 && SumAt(dir, name, st) == r.sign.sum;
    default:
      return false;
  }
}

int MoveAside(int dir, const Record& r) {
  Step("rename", r.folder, r.name);
  const int error = Posix::RenameNoReplace(dir, r.name, dir, r.hidden);
  if (error != 0) return error;
  if (IdentityAt(dir, r.hidden) == r.id) return 0;
  Posix::RenameNoReplace(dir, r.hidden, dir, r.name);
  return EBUSY;
}

}  // namespace Staged

StagedInstall::ScopedRemount::ScopedRemount() {
  static std::atomic<uint64_t> mounts{0};
  Remount& r = TheRemount();
  std::lock_guard<std::mutex> guard(r.lock);
  r.active = true;
  r.dev = makedev(0, 0x4000 + (++mounts & 0xff));
  r.next = 2;
  r.numbers.clear();
}

StagedInstall::ScopedRemount::~ScopedRemount() {
  Remount& r = TheRemount();
  std::lock_guard<std::mutex> guard(r.lock);
  r.active = false;
  r.numbers.clear();
}
