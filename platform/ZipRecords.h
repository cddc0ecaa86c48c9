#pragma once
// The zip central directory's records, read by the expansion where it looks past the archive
// reader: to share entries out over threads and to find a large entry's data itself; and the end
// records it writes for the reader behind a directory of its choosing.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace Archive::Zip {

inline uint64_t Little(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

inline std::string LittleBytes(uint64_t v, int bytes) {
  std::string s(static_cast<size_t>(bytes), '\0');
  for (int i = 0; i < bytes; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i) & 0xFF);
  return s;
}

// Plain end records for a directory of cdSize bytes at cdStart that lists entries, to stand right
// after it: an end record without comment, led by zip64 end records (the end record's fields then
// all saying "see there") when a value does not fit its field.
inline std::string EndRecords(uint64_t entries, uint64_t cdSize, uint64_t cdStart) {
  std::string out;
  const bool wide = entries >= 0xFFFF || cdSize >= 0xFFFFFFFF || cdStart >= 0xFFFFFFFF;
  if (wide) {
    out += std::string("PK\x06\x06", 4) + LittleBytes(44, 8) + LittleBytes(45, 2) + LittleBytes(45, 2) +
           LittleBytes(0, 8) + LittleBytes(entries, 8) + LittleBytes(entries, 8) + LittleBytes(cdSize, 8) +
           LittleBytes(cdStart, 8);
    out += std::string("PK\x06\x07", 4) + LittleBytes(0, 4) + LittleBytes(cdStart + cdSize, 8) + LittleBytes(1, 4);
  }
  const uint64_t count = wide ? 0xFFFF : entries;
  out += std::string("PK\x05\x06", 4) + LittleBytes(0, 4) + LittleBytes(count, 2) + LittleBytes(count, 2) +
         LittleBytes(wide ? 0xFFFFFFFF : cdSize, 4) + LittleBytes(wide ? 0xFFFFFFFF : cdStart, 4) + LittleBytes(0, 2);
  return out;
}

struct DirectoryRecord {
  size_t length = 0;  // of the record itself, name, extra field and comment included
  uint64_t local = 0;
  std::string name;
  unsigned method = 0, flags = 0;
  uint64_t packed = 0, size = 0;
  uint32_t crc = 0;
};

// The record at r (available bytes from there); none when it is not one, is cut short, or lacks a
// 64-bit field that its 32-bit field calls for.
inline std::optional<DirectoryRecord> ReadRecord(const unsigned char* r, size_t available) {
  if (available < 46 || std::memcmp(r, "PK\x01\x02", 4) != 0) return std::nullopt;
  const size_t nameLength = Little(r + 28, 2), extraLength = Little(r + 30, 2);
  DirectoryRecord d;
  d.length = 46 + nameLength + extraLength + Little(r + 32, 2);
  if (available < d.length) return std::nullopt;
  d.flags = static_cast<unsigned>(Little(r + 8, 2));
  d.method = static_cast<unsigned>(Little(r + 10, 2));
  d.crc = static_cast<uint32_t>(Little(r + 16, 4));
  d.packed = Little(r + 20, 4);
  d.size = Little(r + 24, 4);
  d.local = Little(r + 42, 4);
  d.name.assign(reinterpret_cast<const char*>(r + 46), nameLength);
  // The 64-bit fields follow in this order, each only when its 32-bit field is all ones.
  uint64_t* wide[] = {&d.size, &d.packed, &d.local};
  bool widened = false;
  const size_t extraEnd = 46 + nameLength + extraLength;
  for (size_t e = 46 + nameLength; e + 4 <= extraEnd;) {
    const size_t id = Little(r + e, 2), fieldSize = Little(r + e + 2, 2);
    if (e + 4 + fieldSize > extraEnd) return std::nullopt;
    if (id == 1 && !widened) {
      size_t k = 0;
      for (uint64_t* w : wide) {
        if (*w != 0xFFFFFFFF) continue;
        if (k + 8 > fieldSize) return std::nullopt;
        *w = Little(r + e + 4 + k, 8);
        k += 8;
      }
      widened = true;
    }
    e += 4 + fieldSize;
  }
  for (uint64_t* w : wide)
    if (*w == 0xFFFFFFFF && !widened) return std::nullopt;
  return d;
}

}  // namespace Archive::Zip
