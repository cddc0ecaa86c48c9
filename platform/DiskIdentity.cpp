#include "DiskIdentity.h"

#include "PosixFile.h"

#include <blkid/blkid.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <utility>

namespace DiskIdentity {
namespace {

std::mutex gOverrideLock;
std::function<std::string(int)> gOverride;

// The mount's fields Of() needs: its source as mounted and the device number the kernel gives it.
struct Mount {
  std::string type, source;
  dev_t dev = 0;
};

// mountinfo writes a space, tab, newline or backslash in a field as \ and three octal digits.
std::string Unescaped(const std::string& field) {
  const auto octal = [&](size_t i) { return i < field.size() && field[i] >= '0' && field[i] <= '7'; };
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out += static_cast<char>(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

bool MountOf(int fd, Mount& out) {
  struct statx stx {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_NO_AUTOMOUNT, STATX_MNT_ID, &stx) != 0 || !(stx.stx_mask & STATX_MNT_ID))
    return false;
  std::string text;
  Posix::UniqueFd info = Posix::Open("/proc/self/mountinfo", O_RDONLY);
  if (!info || !Posix::ReadToEnd(info.Get(), text)) return false;
  std::istringstream lines(text);
  const std::string id = std::to_string(stx.stx_mnt_id);
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, id.size() + 1, id + " ") != 0) continue;
    // "<id> <parent> <major>:<minor> <root> <mount point> <options> [optional fields] - <type> <source> ..."
    std::istringstream head(line);
    std::string skip, numbers;
    head >> skip >> skip >> numbers;
    unsigned major = 0, minor = 0;
    if (std::sscanf(numbers.c_str(), "%u:%u", &major, &minor) != 2) return false;
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos) return false;
    std::istringstream tail(line.substr(dash + 3));
    std::string type, source;
    if (!(tail >> type >> source)) return false;
    out.type = Unescaped(type);
    out.source = Unescaped(source);
    out.dev = makedev(major, minor);
    return true;
  }
  return false;
}

std::string Identity(const char* uuid) { return uuid && *uuid ? std::string("uuid:") + uuid : ""; }

// (a) The file system's UUID read from the device itself. False when the device cannot be read,
// so that the other ways are tried; true with "" when it holds nothing with a UUID.
bool Probed(const std::string& node, dev_t rdev, std::string& out) {
  Posix::UniqueFd fd = Posix::Open(node, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  struct stat st {};
  if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != rdev) return false;
  blkid_probe probe = blkid_new_probe();
  if (!probe) return false;
  bool read = false;
  // Probed through our own descriptor: the name is not looked up again.
  if (blkid_probe_set_device(probe, fd.Get(), 0, 0) == 0) {
    const int found = blkid_do_safeprobe(probe);
    read = found >= 0 || found == -2;  // -2: more than one file system claims it, none trusted
    const char* uuid = nullptr;
    if (found == 0 && blkid_probe_lookup_value(probe, "UUID", &uuid, nullptr) == 0) out = Identity(uuid);
  }
  blkid_free_probe(probe);
  return read;
}

// (b) udev's link named by the UUID that leads to the same device.
std::string FromUuidLinks(dev_t rdev) {
  Posix::UniqueFd dir = Posix::Open("/dev/disk/by-uuid", O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!dir) return "";
  DIR* d = ::fdopendir(dir.Get());
  if (!d) return "";
  dir.Release();
  std::string out;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, 0) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == rdev) {
      out = Identity(e->d_name);
      break;
    }
  }
  ::closedir(d);
  return out;
}

// (c) What the blkid cache last read from the device, for a user who may not read it. Only a device
// the cache already knows: it is not asked to add one.
std::string FromCache(const std::string& node) {
  blkid_cache cache = nullptr;
  if (blkid_get_cache(&cache, nullptr) != 0 || !cache) return "";
  std::string out;
  if (blkid_get_dev(cache, node.c_str(), BLKID_DEV_FIND)) {
    char* uuid = blkid_get_tag_value(cache, "UUID", node.c_str());
    out = Identity(uuid);
    std::free(uuid);
  }
  blkid_put_cache(cache);
  return out;
}

std::string Read(int fd) {
  Mount mount;
  if (!MountOf(fd, mount) || mount.source.empty() || mount.source[0] != '/') return "";
  struct stat st {};
  if (::lstat(mount.source.c_str(), &st) != 0) return "";
  // A file system on one block device carries that device's number; btrfs gives each mount a number
  // of its own. Any other, tmpfs say, may name whatever it likes as its source.
  if (S_ISBLK(st.st_mode) && (st.st_rdev == mount.dev || mount.type == "btrfs")) {
    std::string out;
    if (Probed(mount.source, st.st_rdev, out)) return out;
    out = FromUuidLinks(st.st_rdev);
    return out.empty() ? FromCache(mount.source) : out;
  }
  // A source named through a link (/dev/mapper/...) is not followed: the file system's device
  // number is the disk's for a file system on one block device.
  if (S_ISLNK(st.st_mode) && major(mount.dev) != 0) return FromUuidLinks(mount.dev);
  return "";
}

}  // namespace

std::string Of(int fd) {
  try {
    std::function<std::string(int)> answer;
    {
      std::lock_guard<std::mutex> hold(gOverrideLock);
      answer = gOverride;
    }
    return answer ? answer(fd) : Read(fd);
  } catch (...) {
    return "";
  }
}

ScopedOverride::ScopedOverride(std::function<std::string(int fd)> of) {
  std::lock_guard<std::mutex> hold(gOverrideLock);
  fPrevious = std::exchange(gOverride, std::move(of));
}

ScopedOverride::~ScopedOverride() {
  std::lock_guard<std::mutex> hold(gOverrideLock);
  gOverride = std::move(fPrevious);
}

}  // namespace DiskIdentity
