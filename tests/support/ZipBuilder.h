#pragma once
// Writes zip archives for tests with libarchive, including the hostile kinds a real zip tool would
// not make (paths with "..", absolute paths, links leaving the folder, devices).

#include <string>
#include <utility>
#include <vector>

// In their own namespace: the bundle builder has a simpler ZipEntry of its own.
namespace rawzip {

struct ZipEntry {
  enum Kind { File, Folder, Link, Fifo, CharDevice, HardLink };
  ZipEntry(std::string name_, std::string data_ = "", Kind kind_ = File, std::string target_ = "", int mode_ = 0644,
           bool store_ = false)
      : name(std::move(name_)), data(std::move(data_)), kind(kind_), target(std::move(target_)), mode(mode_),
        store(store_) {}
  std::string name;
  std::string data;    // a file's content
  Kind kind = File;
  std::string target;  // a link's target (Link: as stored; HardLink: the entry it names)
  int mode = 0644;
  bool store = false;  // true: no compression
};

// Throws std::runtime_error when libarchive refuses an entry.
void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries);

}  // namespace rawzip
