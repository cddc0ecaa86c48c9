#pragma once
// A disk image of its own file system on a loop device, mounted at a folder for one test: exFAT
// through FUSE (numbers its items afresh at each mount), or ext4 with 128-byte inodes (numbers kept,
// no birth times) or with 256-byte ones (numbers and birth times kept), mounted by the kernel. Needs
// root, loop devices (and /dev/fuse for exFAT) and the mkfs tools; where any is missing Usable() is
// false and Why() says why, for GTEST_SKIP.

#include <string>
#include <vector>

class DiskImage {
public:
  enum class Kind { ExfatFuse, Ext4, Ext4WithBirthTimes };

  // Makes the image at imagePath (sizeMiB large), attaches it and mounts it at mountAt (created).
  DiskImage(Kind kind, const std::string& imagePath, const std::string& mountAt, int sizeMiB = 64);
  // Unmounts and detaches; a loop device still held (a FUSE daemon closing) goes when it is let go.
  ~DiskImage();
  DiskImage(const DiskImage&) = delete;
  DiskImage& operator=(const DiskImage&) = delete;

  bool Usable() const { return fWhy.empty(); }
  const std::string& Why() const { return fWhy; }
  const std::string& Device() const { return fDevice; }  // /dev/loopN, "" when none was attached
  const std::string& MountPoint() const { return fAt; }
  bool Mounted() const { return fMounted; }

  bool Mount();
  bool Unmount();
  // As the disk unplugged and plugged back into the same port.
  bool Remount() { return Unmount() && Mount(); }
  // As the disk plugged into another port: mounted again from another loop device.
  bool Replug();
  // As this disk unplugged and another plugged into the same port: the image at image (of the same
  // kind) mounted at the mount point from the same loop device, or from another where someone took
  // that one meanwhile (Device() tells).
  bool SwapImage(const std::string& image);

  // Runs a command to its end (30 s at most); true when it exited 0. Its standard error in errors.
  static bool Run(const std::string& program, const std::vector<std::string>& arguments,
                  std::string* output = nullptr, std::string* errors = nullptr);

private:
  bool Attach(std::string& device);
  void Detach(const std::string& device);

  Kind fKind;
  std::string fImage, fAt, fDevice, fWhy;
  bool fMounted = false;
};
