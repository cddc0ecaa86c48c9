#pragma once
// The zip central directory's records, read by the expansion where it looks past the archive
// reader: to share entries out over threads and to find a large entry's data itself.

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
