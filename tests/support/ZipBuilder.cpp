/*
 * Builds a zip with libarchive from a list of entries, setting each entry's compression, type,
 * permission and data in turn. FIFO and character-device entries, which the zip writer refuses,
 * are written as regular files and their names collected. Once the archive is closed, PatchModes
 * rewrites the central directory on disk so those entries carry the wanted type and mode bits.
 */
#include "ZipBuilder.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace {

// Sets the Unix mode kept in the upper half of each named entry's external attributes.
void PatchModes(const std::string& path, const std::map<std::string, unsigned>& modes) {
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    bytes = ss.str();
  }
  // Reads a little-endian 16-bit field, so bytes 0x34 0x12 give 0x1234.
  auto u16 = [&](size_t at) { return static_cast<size_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8); };
  // Each match is taken as a central directory header of 46 fixed bytes, whose name length sits at
  // offset 28 and whose name follows the fixed part.
  for (size_t at = bytes.find("PK\x01\x02"); at != std::string::npos && at + 46 <= bytes.size();
       at = bytes.find("PK\x01\x02", at + 4)) {
    std::string name = bytes.substr(at + 46, u16(at + 28));
    auto m = modes.find(name);
    if (m == modes.end()) continue;
    // Offsets 40 and 41 hold the upper half of the external attributes at offset 38; a FIFO with
    // mode 0644 gives 0x11A4, written as 0xA4 then 0x11.
    bytes[at + 40] = static_cast<char>(m->second & 0xFF);
    bytes[at + 41] = static_cast<char>(m->second >> 8);
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

namespace rawzip {

void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  std::map<std::string, unsigned> special;
  // Frees the writer on every path, including the throws below.
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
  archive_write_set_format_zip(a.get());
  if (archive_write_open_filename(a.get(), path.c_str()) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(a.get()));
  for (const auto& e : entries) {
    // Compression is a writer setting, so it is set again before each entry's header.
    if (e.store)
      archive_write_zip_set_compression_store(a.get());
    else
      archive_write_zip_set_compression_deflate(a.get());
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.name.c_str());
    // The same fixed time for every entry, so the same entries give the same bytes.
    archive_entry_set_mtime(entry.get(), 1600000000, 0);
    switch (e.kind) {
      case ZipEntry::File: archive_entry_set_filetype(entry.get(), AE_IFREG); break;
      case ZipEntry::Folder: archive_entry_set_filetype(entry.get(), AE_IFDIR); break;
      case ZipEntry::Link:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), e.target.c_str());
        break;
      case ZipEntry::Fifo:
      case ZipEntry::CharDevice:
        // The zip writer refuses these: write a file and give it the type in the central directory.
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        special[e.name] = (e.kind == ZipEntry::Fifo ? S_IFIFO : S_IFCHR) | static_cast<unsigned>(e.mode);
        break;
      case ZipEntry::HardLink:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), e.target.c_str());
        break;
    }
    archive_entry_set_perm(entry.get(), static_cast<mode_t>(e.mode));
    bool hasData = e.kind == ZipEntry::File;
    // Only files carry data; folders and links get size 0.
    archive_entry_set_size(entry.get(), hasData ? static_cast<la_int64_t>(e.data.size()) : 0);
    // Warnings pass, and only failures throw.
    if (archive_write_header(a.get(), entry.get()) < ARCHIVE_WARN)
      throw std::runtime_error(e.name + ": " + archive_error_string(a.get()));
    if (hasData && !e.data.empty() &&
        archive_write_data(a.get(), e.data.data(), e.data.size()) != static_cast<la_ssize_t>(e.data.size()))
      throw std::runtime_error(e.name + ": " + archive_error_string(a.get()));
  }
  if (archive_write_close(a.get()) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a.get()));
  // Frees the writer before PatchModes reopens the file, so the patch sees the finished archive.
  a.reset();
  if (!special.empty()) PatchModes(path, special);
}

}  // namespace rawzip
