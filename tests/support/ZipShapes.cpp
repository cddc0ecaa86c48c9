/*
 * Rewrites a finished zip's bytes into other shapes, reading the counts and offsets from its last
 * 22 bytes. Every function assumes the zip ends in a bare end record with no comment, since EndOf
 * reads a fixed position. The rebuilt parts are zip64 end records placed before the end record, a
 * central directory in reverse order, a stub in front and a comment after. ProgressWatch hands out
 * expansion options whose callback tracks the byte count.
 */
#include "ZipShapes.h"

#include "RandomBytes.h"
#include "ZipRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace ZipShapes {

std::string Le(uint64_t v, int bytes) { return Archive::Zip::LittleBytes(v, bytes); }

uint64_t ReadLe(const std::string& bytes, size_t at, int n) {
  return Archive::Zip::Little(reinterpret_cast<const unsigned char*>(bytes.data()) + at, n);
}

// Disk numbers are 0, and the count is written twice, once for this disk and once in total.
std::string EndRecord(uint64_t count, uint64_t cdSize, uint64_t cdAt, uint64_t commentLength) {
  return "PK\x05\x06" + Le(0, 4) + Le(count, 2) + Le(count, 2) + Le(cdSize, 4) + Le(cdAt, 4) + Le(commentLength, 2);
}

// Count at offset 10, directory size at 12, directory offset at 16 of the end record.
End EndOf(const std::string& zip) {
  const size_t at = zip.size() - 22;
  return {ReadLe(zip, at + 10, 2), ReadLe(zip, at + 12, 4), ReadLe(zip, at + 16, 4)};
}

namespace {

// 44 is the zip64 record's size after its first 12 bytes, and 45 is the version field; the locator
// points to recordAt and gives one disk in total.
std::string Zip64Records(uint64_t recordAt, uint64_t count, uint64_t cdSize, uint64_t cdAt) {
  return "PK\x06\x06" + Le(44, 8) + Le(45, 2) + Le(45, 2) + Le(0, 8) + Le(count, 8) + Le(count, 8) + Le(cdSize, 8) +
         Le(cdAt, 8) + "PK\x06\x07" + Le(0, 4) + Le(recordAt, 8) + Le(1, 4);
}

}  // namespace

std::string WithZip64End(const std::string& zip, bool allOnes, int64_t count64) {
  const End e = EndOf(zip);
  const size_t at = zip.size() - 22;
  // A negative count64 keeps the real count.
  const uint64_t count = count64 >= 0 ? static_cast<uint64_t>(count64) : e.count;
  return zip.substr(0, at) + Zip64Records(at, count, e.cdSize, e.cdAt) +
         (allOnes ? EndRecord(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF) : EndRecord(e.count, e.cdSize, e.cdAt));
}

std::string WithZip64Count(const std::string& zip) {
  const End e = EndOf(zip);
  const size_t at = zip.size() - 22;
  return zip.substr(0, at) + Zip64Records(at, e.count, e.cdSize, e.cdAt) + EndRecord(0xFFFF, e.cdSize, e.cdAt);
}

std::string WithRecordsReversed(const std::string& zip) {
  const End e = EndOf(zip);
  std::vector<std::string> records;
  // Each record is 46 bytes plus its name, extra field and comment lengths, found at offsets 28,
  // 30 and 32.
  for (size_t at = e.cdAt; at < e.cdAt + e.cdSize;) {
    const size_t length = 46 + ReadLe(zip, at + 28, 2) + ReadLe(zip, at + 30, 2) + ReadLe(zip, at + 32, 2);
    records.push_back(zip.substr(at, length));
    at += length;
  }
  std::string out = zip.substr(0, e.cdAt);
  for (auto r = records.rbegin(); r != records.rend(); ++r) out += *r;
  return out + zip.substr(e.cdAt + e.cdSize);
}

std::string Stub(size_t n) {
  // Seeded with n, so the same n always gives the same stub; n shorter than the script keeps only
  // its start.
  std::string stub = "#!/bin/sh\nexec unzip -o \"$0\" -d \"${1:-.}\"\nexit\n" + RandomBytes(n, static_cast<unsigned>(n));
  // No byte pair of the stub may read as the start of a zip record.
  for (size_t i = 0; i + 1 < stub.size(); ++i)
    if (stub[i] == 'P' && stub[i + 1] == 'K') stub[i + 1] = 'k';
  return stub.substr(0, n);
}

std::string WithPrefix(const std::string& zip, const std::string& stub) { return stub + zip; }

std::string WithComment(const std::string& zip, const std::string& comment) {
  std::string out = zip;
  // The last 2 bytes are the end record's comment length.
  out.replace(out.size() - 2, 2, Le(comment.size(), 2));
  return out + comment;
}

std::string WithCutComment(const std::string& zip, size_t declared, size_t kept) {
  std::string out = zip;
  out.replace(out.size() - 2, 2, Le(declared, 2));
  // At most declared bytes follow, so declared 10 with kept 20 writes 10.
  return out + std::string(std::min(kept, declared), 'c');
}

Archive::ExpandOptions ProgressWatch::Options(int64_t total) {
  Archive::ExpandOptions options;
  options.progress = [this, total](const Archive::Progress& p) {
    // Stays true once any report has a smaller count than the one before.
    backwards = backwards || p.bytesDone < last;
    last = p.bytesDone;
    EXPECT_EQ(p.bytesTotal, total);
    return true;
  };
  return options;
}

}  // namespace ZipShapes
