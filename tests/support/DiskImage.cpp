/*
 * Creates a file system image, attaches it to a loop device and mounts it. The first reason any
 * step fails is kept in fWhy rather than thrown. External steps (mkfs, losetup, the FUSE mount
 * helper) go through Run, while ext4 is mounted with mount(2). Mount, Unmount, Replug and
 * SwapImage keep fMounted and fDevice in step, so the destructor knows what is left to undo.
 */
#include "DiskImage.h"

#include <QProcess>
#include <QStringList>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

DiskImage::DiskImage(Kind kind, const std::string& imagePath, const std::string& mountAt, int sizeMiB)
    : fKind(kind), fImage(imagePath), fAt(mountAt) {
  // Each check returns at the first miss, so Why() holds a single reason.
  if (::geteuid() != 0) {
    fWhy = "mounting a disk image needs root";
    return;
  }
  if (!fs::exists("/dev/loop-control")) {
    fWhy = "no loop devices (/dev/loop-control)";
    return;
  }
  if (kind == Kind::ExfatFuse && !fs::exists("/dev/fuse")) {
    fWhy = "no /dev/fuse";
    return;
  }
  const int fd = ::open(fImage.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // MiB shifted left by 20 gives bytes, so 64 becomes 67108864; shifting an off_t keeps large
  // sizes from overflowing int.
  const bool sized = fd >= 0 && ::ftruncate(fd, off_t(sizeMiB) << 20) == 0;
  if (fd >= 0) ::close(fd);
  if (!sized) {
    fWhy = "the image file cannot be made: " + std::string(std::strerror(errno));
    return;
  }
  std::string errors;
  const bool made = kind == Kind::ExfatFuse ? Run("mkfs.exfat", {fImage}, nullptr, &errors)
                                            : Run("mkfs.ext4", {"-q", "-I", kind == Kind::Ext4 ? "128" : "256", fImage}, nullptr, &errors);
  if (!made) {
    fWhy = std::string(kind == Kind::ExfatFuse ? "no exFAT image could be made (exfatprogs): "
                                               : "no ext4 image could be made (e2fsprogs): ") + errors;
    return;
  }
  // Attach sets fWhy itself when it fails.
  if (!Attach(fDevice)) return;
  fs::create_directories(fAt);
  // Mount sets fWhy with details; the general text here only fills in when it did not.
  if (!Mount() && fWhy.empty())
    fWhy = kind == Kind::ExfatFuse ? "the image cannot be mounted through FUSE (exfat-fuse)" : "the image cannot be mounted";
}

DiskImage::~DiskImage() {
  // A mount left behind would outlive the test's folder: detached lazily when it is still busy.
  if (fMounted && !Unmount()) ::umount2(fAt.c_str(), MNT_DETACH);
  if (!fDevice.empty()) Detach(fDevice);
}

bool DiskImage::Mount() {
  // A call while mounted changes nothing.
  if (fMounted) return true;
  if (fKind == Kind::ExfatFuse) {
    std::string errors;
    fMounted = Run("mount.exfat-fuse", {fDevice, fAt}, nullptr, &errors);
    if (!fMounted) fWhy = "the image cannot be mounted through FUSE (exfat-fuse): " + errors;
  } else {
    // nosuid and nodev make setuid bits and device nodes on the test image have no effect.
    fMounted = ::mount(fDevice.c_str(), fAt.c_str(), "ext4", MS_NOSUID | MS_NODEV, nullptr) == 0;
    if (!fMounted) fWhy = "the ext4 image cannot be mounted: " + std::string(std::strerror(errno));
  }
  return fMounted;
}

bool DiskImage::Unmount() {
  // A failed umount leaves fMounted true, so the destructor still falls back to a lazy detach.
  if (fMounted && ::umount2(fAt.c_str(), 0) == 0) fMounted = false;
  return !fMounted;
}

bool DiskImage::Replug() {
  // The new device is attached while the old one still is, so that it cannot be the same one.
  std::string other;
  if (!Attach(other)) return false;
  // When the unmount fails the new device is released and the old one stays mounted, leaving the
  // state as it was.
  if (!Unmount()) {
    Detach(other);
    return false;
  }
  // The old device is detached only after the unmount, then the mount uses the new one.
  Detach(fDevice);
  fDevice = other;
  return Mount();
}

bool DiskImage::SwapImage(const std::string& image) {
  if (!Unmount()) return false;
  // The unmount ended the FUSE daemon's hold: the device comes free at once, unless another test
  // attaches it first.
  const std::string device = fDevice;
  Detach(device);
  fDevice.clear();
  fImage = image;
  // Reattaching the freed device by name keeps the same /dev/loopN. If someone took it meanwhile,
  // any free device is attached instead, and fDevice stays empty if that also fails.
  if (Run("losetup", {device, fImage}))
    fDevice = device;
  else if (!Attach(fDevice))
    return false;
  return Mount();
}

bool DiskImage::Attach(std::string& device) {
  std::string output, errors;
  if (!Run("losetup", {"-f", "--show", fImage}, &output, &errors)) {
    fWhy = "no loop device: " + errors;
    return false;
  }
  // losetup --show prints the device path with a trailing newline, trimmed here.
  device = QString::fromStdString(output).trimmed().toStdString();
  return true;
}

void DiskImage::Detach(const std::string& device) {
  // A device still open (a FUSE daemon that is closing) is detached by the kernel once it is let go.
  Run("losetup", {"-d", device});
}

bool DiskImage::Run(const std::string& program, const std::vector<std::string>& arguments, std::string* output,
                    std::string* errors) {
  QProcess p;
  QStringList list;
  for (const std::string& a : arguments) list << QString::fromStdString(a);
  p.start(QString::fromStdString(program), list);
  // 30 s per command; a process still running after that is killed and given 5 s more to end
  // before its output is read.
  const bool ended = p.waitForFinished(30000);
  if (!ended && p.state() != QProcess::NotRunning) {
    p.kill();
    p.waitForFinished(5000);
  }
  if (output) *output = p.readAllStandardOutput().toStdString();
  if (errors) {
    *errors = p.readAllStandardError().trimmed().toStdString();
    // A timeout or a failed start appends QProcess's error text, after "; " when standard error
    // already held something.
    if (!ended) *errors += (errors->empty() ? "" : "; ") + program + ": " + p.errorString().toStdString();
  }
  // Success needs a process that finished, exited normally and returned code 0; a crash or a kill
  // counts as failure.
  return ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
