#pragma once
// Zips in the shapes other tools give them, made by hand from a zip of MakeZip (which ends in a bare
// end record, without comment): bytes in front (a self-extracting stub), zip64 end records, a
// comment holding another end record, a comment cut short. The archive tests and the fuzz seeds
// use them.

#include "Archive.h"

#include <cstdint>
#include <string>

namespace ZipShapes {

std::string Le(uint64_t v, int bytes);
uint64_t ReadLe(const std::string& bytes, size_t at, int n);

// A classic end record (with a comment of commentLength bytes announced, none written).
std::string EndRecord(uint64_t count, uint64_t cdSize, uint64_t cdAt, uint64_t commentLength = 0);

// The fields of the zip's end record (the last 22 bytes).
struct End {
  uint64_t count = 0, cdSize = 0, cdAt = 0;
};
End EndOf(const std::string& zip);

// The zip with zip64 end records before its end record. allOnes: the end record's own fields then
// say only "see the zip64 record" (as archives beyond 4 GiB or 65,535 entries must); else they
// hold the real values too. count64: the zip64 record's count (default: the real one).
std::string WithZip64End(const std::string& zip, bool allOnes, int64_t count64 = -1);
// The zip with its central directory's records in the reverse order (the entries' data unmoved).
std::string WithRecordsReversed(const std::string& zip);
// The end record says 0xFFFF entries, the zip64 record before it the real count; the directory's
// size and offset are real in both (as writers give an archive of more than 65,534 entries).
std::string WithZip64Count(const std::string& zip);
// A stub of n bytes: a shell script's start followed by binary bytes.
std::string Stub(size_t n);
// stub in front of the zip, its offsets unchanged: they count from the zip's first byte, as a
// self-extracting archive's do.
std::string WithPrefix(const std::string& zip, const std::string& stub);
// The zip whose (last) end record has comment as its comment.
std::string WithComment(const std::string& zip, const std::string& comment);
// The zip whose end record announces a comment of declared bytes, of which only kept follow.
std::string WithCutComment(const std::string& zip, size_t declared, size_t kept);

// Watches an expansion's progress: the last byte count, whether it ever went back, each report
// expected to claim total bytes.
struct ProgressWatch {
  int64_t last = -1;
  bool backwards = false;
  Archive::ExpandOptions Options(int64_t total);
};

}  // namespace ZipShapes
