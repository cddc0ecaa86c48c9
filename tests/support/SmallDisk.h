#pragma once
// A small file system of its own (tmpfs) mounted on a temporary folder for one test, so that a
// disk can fill up or turn read-only under the code being tested. Mounting needs the right to
// mount (root in CI's container); where that is missing, Mounted() is false and the test skips.

#include "TempFolder.h"

#include <cstdint>
#include <string>

class SmallDisk {
public:
  explicit SmallDisk(int64_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool Mounted() const { return fMounted; }
  const std::string& Path() const { return fFolder.Path(); }
  std::string operator/(const std::string& rel) const { return fFolder / rel; }

  int64_t FreeBytes() const;
  // Fills the disk with a file named "ballast" until fewer than `leave` bytes are free.
  void Fill(int64_t leave);
  bool SetReadOnly(bool readOnly);

private:
  TempFolder fFolder;
  int64_t fBytes;
  bool fMounted = false;
};
