/*
 * Checks that the multi-threaded zip expansion gives the same tree and the same counts as the
 * single-threaded ExpandZip on the same archive. Each test builds an archive with the shared zip
 * writer or edits its bytes by hand, expands it both ways into sibling folders, and compares their
 * Snapshot maps. The cases cover many bounded runs, unusual directory layouts, an archive read
 * through a decoding callback, hostile paths and links, damaged or missing archives, damaged large
 * deflated entries, and progress with cancellation. The byte-editing helpers read zip records at
 * fixed offsets and assume the archive ends in a bare 22-byte end record.
 */
#include "Archive.h"
#include "BundleBuilder.h"
#include "TempFolder.h"
#include "ZipShapes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>

namespace fs = std::filesystem;
using namespace ZipShapes;

namespace {

// A link entry carries its target as content and true in the third field; a folder differs from an
// empty file only by its trailing slash.
ZipEntry File(const std::string& path, const std::string& content, unsigned mode = 0) { return {path, content, false, mode}; }
ZipEntry Dir(const std::string& path) { return {path, "", false, 0}; }
ZipEntry Link(const std::string& path, const std::string& target) { return {path, target, true, 0}; }

// Every item below root: path → "d", "l:" + target, or "f" + mode + ":" + content.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  // Keys are relative to root, so trees under different roots compare equal when their items
  // match.
  std::map<std::string, std::string> items;
  std::error_code ec;
  // An error on opening or stepping ends the walk quietly, so a missing root yields an empty map;
  // links to folders are listed but not descended into.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), root).string();
    // lstat records a link as itself, and masking with 07777 keeps the set-id and sticky bits, so
    // dropping them must match between the two expansions too.
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    if (S_ISLNK(st.st_mode))
      items[rel] = "l:" + fs::read_symlink(it->path()).string();
    else if (S_ISDIR(st.st_mode))
      items[rel] = "d";
    else
      items[rel] = "f" + std::to_string(st.st_mode & 07777) + ":" + TempFolder::ReadFile(it->path());
  }
  return items;
}

std::string Noise(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  // About one byte in seven is 'a' and the rest come from a second draw, so the same seed always
  // gives the same bytes.
  for (auto& c : s) c = static_cast<char>(gen() % 7 ? gen() : 'a');
  return s;
}


// The zip with its first central record listed again under another name: two records, one entry.
std::string WithRepeatedRecord(const std::string& zip) {
  // The archive has no comment, so the end record takes the last 22 bytes; +10 holds the total
  // entry count, +12 the directory size and +16 its offset.
  const size_t end = zip.size() - 22;
  const uint64_t count = ReadLe(zip, end + 10, 2), cdSize = ReadLe(zip, end + 12, 4), cdAt = ReadLe(zip, end + 16, 4);
  const size_t first = static_cast<size_t>(cdAt);
  // A central record is 46 fixed bytes followed by a name, an extra field and a comment, whose
  // lengths sit at +28, +30 and +32.
  const size_t length = 46 + ReadLe(zip, first + 28, 2) + ReadLe(zip, first + 30, 2) + ReadLe(zip, first + 32, 2);
  std::string copy = zip.substr(first, length);
  // Byte 46 is the name's first byte; the local header offset at +42 is untouched, so both records
  // point at the same local header.
  copy[46] = 'Z';  // another name, the same local header
  // The old end record is dropped and a new one follows the copy: both counts are one higher, the
  // size grows by the copy's length, the offset stays, and the comment length is 0.
  return zip.substr(0, end) + copy + "PK\x05\x06" + Le(0, 4) + Le(count + 1, 2) + Le(count + 1, 2) +
         Le(cdSize + length, 4) + Le(cdAt, 4) + Le(0, 2);
}

// A stand-in for a stored form: every byte shifted by its offset.
void Shift(char* data, size_t size, int64_t offset, int direction) {
  // The shift depends on the absolute file offset, so any chunk can be undone knowing only where
  // it starts; the byte at offset 300 moves by 300 % 251 = 49, and direction -1 takes it back.
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(data[i] + direction * static_cast<int>((offset + static_cast<int64_t>(i)) % 251));
}

TEST(ArchiveParallel, GivesTheSameTreeAsTheSingleThreadedExpansion) {
  TempFolder t;
  ZipEntries entries = {Dir("App/"), Dir("App/Contents/"), File("App/Contents/run", "#!/bin/sh\n", 0755),
                        Link("App/current", "Contents"), File("App/big.bin", Noise(3 << 20, 1)),
                        File("__MACOSX/App/._run", "fork"), File("App/set-id", "x", 04755)};
  for (int i = 0; i < 300; ++i) entries.push_back(File("App/many/f" + std::to_string(i) + ".txt", Noise(100 + i, i)));
  TempFolder::WriteFile(t / "a.zip", MakeZip(entries));

  // The single-threaded result is the reference for every thread count.
  const auto one = Archive::ExpandZip(t / "a.zip", t / "one");
  for (int threads : {2, 3, 8}) {
    SCOPED_TRACE(threads);
    const std::string out = t / ("par" + std::to_string(threads));
    const auto par = Archive::ExpandZipParallel(t / "a.zip", out, {}, threads);
    EXPECT_TRUE(par.ok) << par.error;
    EXPECT_EQ(par.entriesWritten, one.entriesWritten);
    EXPECT_EQ(par.entriesFailed, 0);
    // Snapshot includes modes and link targets, so the set-id file and the skipped __MACOSX entry
    // must come out identically.
    EXPECT_EQ(Snapshot(out), Snapshot(t / "one"));
  }
}

// Runs hold a bounded number of entries (so memory stays flat in the number of entries): an archive
// of many more entries than one run holds, on one thread and on several, gives the same tree.
TEST(ArchiveParallel, ManyEntriesGoThroughManyBoundedRuns) {
  TempFolder t;
  // 9000 small files spread over 18 folders, App/d0 to App/d17, with a folder entry before every
  // 500th file: 9019 entries in all.
  ZipEntries entries = {Dir("App/")};
  for (int i = 0; i < 9000; ++i) {
    if (i % 500 == 0) entries.push_back(Dir("App/d" + std::to_string(i / 500) + "/"));
    entries.push_back(File("App/d" + std::to_string(i / 500) + "/f" + std::to_string(i), std::to_string(i)));
  }
  TempFolder::WriteFile(t / "a.zip", MakeZip(entries));
  const auto one = Archive::ExpandZip(t / "a.zip", t / "one");
  ASSERT_TRUE(one.ok) << one.error;
  // One thread is included because the runs are bounded even when a single worker takes them all.
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    const std::string out = t / ("par" + std::to_string(threads));
    const auto par = Archive::ExpandZipParallel(t / "a.zip", out, {}, threads);
    EXPECT_TRUE(par.ok) << par.error;
    EXPECT_EQ(par.entriesWritten, one.entriesWritten);
    EXPECT_EQ(Snapshot(out), Snapshot(t / "one"));
  }
}

// The central directory is cut into runs for the threads: every layout the reader accepts gives the
// tree one thread gives, including end records of the 64-bit form, a comment, two records for one
// entry, and an archive read through a decoding of its stored form.
TEST(ArchiveParallel, EveryDirectoryLayoutGivesTheSameTree) {
  ZipEntries entries = {Dir("App/"), File("App/run", "#!/bin/sh\n", 0755), Link("App/current", "run")};
  // File sizes run from 50 to 50 + 37 * 199 = 7413 bytes, spread over seven folders, so entries of
  // very different lengths fall in the same runs.
  for (int i = 0; i < 200; ++i) entries.push_back(File("App/d" + std::to_string(i % 7) + "/f" + std::to_string(i), Noise(50 + 37 * i, i)));
  entries.push_back(File("App/big.bin", Noise(2 << 20, 9)));
  const std::string zip = MakeZip(entries);
  std::string commented = zip;
  // The last two bytes of a bare end record are its comment length, set to 5 to cover the appended
  // "hello".
  commented.replace(commented.size() - 2, 2, Le(5, 2));
  commented += "hello";
  const std::vector<std::pair<const char*, std::string>> layouts = {
      {"plain", zip},
      {"comment after the end record", commented},
      {"zip64 end records beside real values", WithZip64End(zip, false)},
      {"zip64 end records only", WithZip64End(zip, true)},
      {"two records for one entry", WithRepeatedRecord(zip)},
  };
  for (const auto& [what, bytes] : layouts) {
    SCOPED_TRACE(what);
    TempFolder t;
    TempFolder::WriteFile(t / "a.zip", bytes);
    const auto one = Archive::ExpandZip(t / "a.zip", t / "one");
    ASSERT_TRUE(one.ok) << one.error;
    for (int threads : {1, 3, 8}) {
      SCOPED_TRACE(threads);
      const std::string out = t / ("par" + std::to_string(threads));
      const auto par = Archive::ExpandZipParallel(t / "a.zip", out, {}, threads);
      EXPECT_TRUE(par.ok) << par.error;
      EXPECT_EQ(par.entriesWritten, one.entriesWritten);
      EXPECT_EQ(Snapshot(out), Snapshot(t / "one"));
    }

    std::string stored = bytes;
    // Offset 0 because the whole file is shifted from its first byte.
    Shift(stored.data(), stored.size(), 0, +1);
    TempFolder::WriteFile(t / "stored", stored);
    Archive::ExpandOptions decoding;
    // The callback receives the chunk's offset in the file, so the shift is undone correctly
    // whatever chunks the reader asks for.
    decoding.decode = [](char* data, size_t size, int64_t offset) { Shift(data, size, offset, -1); };
    const auto decoded = Archive::ExpandZipParallel(t / "stored", t / "decoded", decoding, 4);
    EXPECT_TRUE(decoded.ok) << decoded.error;
    // Compared against the plain expansion of the same layout, so decoding must give the same
    // tree.
    EXPECT_EQ(Snapshot(t / "decoded"), Snapshot(t / "one"));
  }
}

TEST(ArchiveParallel, HostileEntriesAreRefusedAsInTheSingleThreadedExpansion) {
  struct Case {
    const char* what;
    ZipEntries entries;
  };
  const std::vector<Case> cases = {
      {"dot-dot", {File("ok1", "1"), File("../sentinel", "owned"), File("ok2", "2")}},
      {"dot-dot inside", {File("a/b/../../../sentinel", "owned"), File("ok", "1")}},
      {"absolute path", {File("ABSOLUTE", "owned"), File("ok", "1")}},
      {"link out, then a file through it", {Link("l", ".."), File("l/sentinel", "owned"), File("ok", "1")}},
      {"absolute link, then a file through it", {Link("l", "ABSOLUTE_DIR"), File("l/sentinel", "owned")}},
      {"link climbing from a subfolder", {Link("d/l", "../../sentinel"), File("ok", "1")}},
      {"pre-existing link in the folder", {File("pre/sentinel", "owned"), File("ok", "1")}},
      {"folder through a pre-existing link", {Dir("pre/escape/"), File("ok", "1")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder t;
    // The sentinel sits beside both output folders; any change to it means a write escaped.
    TempFolder::WriteFile(t / "sentinel", "original");
    auto entries = c.entries;
    for (auto& e : entries) {
      // Placeholders become absolute paths to the sentinel and to the test folder, known only once
      // the TempFolder exists.
      if (e.path == "ABSOLUTE") e.path = t / "sentinel";
      if (e.content == "ABSOLUTE_DIR") e.content = t.Path();
    }
    TempFolder::WriteFile(t / "evil.zip", MakeZip(entries));
    for (const char* out : {"one", "par"}) {
      fs::create_directory(t / out);
      // Each output folder gets a "pre" link to the test folder before expanding, for the
      // pre-existing-link cases.
      ASSERT_EQ(::symlink(t.Path().c_str(), (t / (std::string(out) + "/pre")).c_str()), 0);
    }
    const auto one = Archive::ExpandZip(t / "evil.zip", t / "one");
    const auto par = Archive::ExpandZipParallel(t / "evil.zip", t / "par", {}, 4);
    EXPECT_FALSE(par.ok);
    EXPECT_FALSE(par.error.empty());
    // Both roads must refuse and write the same number of entries, not just both fail.
    EXPECT_EQ(par.entriesFailed, one.entriesFailed);
    EXPECT_EQ(par.entriesWritten, one.entriesWritten);
    EXPECT_EQ(TempFolder::ReadFile(t / "sentinel"), "original");
    // "escape" would appear in the test folder only if "pre/escape/" were created through the
    // link.
    EXPECT_FALSE(fs::exists(t / "escape"));
    EXPECT_EQ(Snapshot(t / "par"), Snapshot(t / "one"));
  }
}

TEST(ArchiveParallel, DamagedOrMissingArchivesFail) {
  TempFolder t;
  std::string zip = MakeZip({File("a", Noise(1 << 20, 3)), File("b", "b")});
  // Half the archive loses its central directory and end record.
  TempFolder::WriteFile(t / "cut.zip", zip.substr(0, zip.size() / 2));
  TempFolder::WriteFile(t / "junk.zip", "this is no zip archive");
  for (const char* name : {"cut.zip", "junk.zip", "missing.zip"}) {
    SCOPED_TRACE(name);
    const auto r = Archive::ExpandZipParallel(t / name, t / "out", {}, 4);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
  }
  // "a" is 1 MiB of noise; nothing of it may be left in "out" by any of the three failures.
  EXPECT_FALSE(fs::exists(t / "out/a"));
}

// Large deflated entries take a faster inflater of their own: damage to their data, checksum or
// length is refused there as the archive reader refuses it, and leaves no file behind.
TEST(ArchiveParallel, DamagedLargeEntriesAreRefusedAsInTheSingleThreadedExpansion) {
  const std::string big = Noise(3 << 20, 5);
  const std::string zip = MakeZip({File("first", "1"), File("big", big), File("last", "2")});
  // The big entry's central record, local header and the place of its data.
  size_t cd = static_cast<size_t>(ReadLe(zip, zip.size() - 22 + 16, 4));
  // The name's first three bytes must be "big" and its length exactly 3, so a longer name that
  // begins with "big" is not taken; otherwise step to the next record.
  while (ReadLe(zip, cd + 46, 3) != ReadLe("big", 0, 3) || ReadLe(zip, cd + 28, 2) != 3)
    cd += 46 + ReadLe(zip, cd + 28, 2) + ReadLe(zip, cd + 30, 2) + ReadLe(zip, cd + 32, 2);
  const auto local = static_cast<size_t>(ReadLe(zip, cd + 42, 4));
  // Data begins after the 30-byte local header, its name and its extra field.
  const size_t data = local + 30 + ReadLe(zip, local + 26, 2) + ReadLe(zip, local + 28, 2);
  // Compressed size from +20 of the central record, used to find the end of the data.
  const auto packed = static_cast<size_t>(ReadLe(zip, cd + 20, 4));
  // A field of the entry changed wherever the archive holds it: central record, local header, and
  // the descriptor after the data when there is one.
  auto change = [&](size_t cdField, size_t localField, size_t descriptorField, uint64_t value) {
    std::string z = zip;
    const uint64_t old = ReadLe(zip, cd + cdField, 4);
    z.replace(cd + cdField, 4, Le(value, 4));
    // The local header is changed only where it held the same value as the central record, and the
    // descriptor only where its signature follows the data and its field matches, so each copy
    // that agreed keeps agreeing.
    if (ReadLe(zip, local + localField, 4) == old) z.replace(local + localField, 4, Le(value, 4));
    if (ReadLe(zip, data + packed, 4) == 0x08074b50 && ReadLe(zip, data + packed + descriptorField, 4) == old)
      z.replace(data + packed + descriptorField, 4, Le(value, 4));
    return z;
  };
  std::string flipped = zip;
  // 64 bytes inverted halfway through the compressed data, leaving every header intact.
  for (size_t i = data + packed / 2; i < data + packed / 2 + 64; ++i) flipped[i] = static_cast<char>(~flipped[i]);
  std::string descriptorOnly = zip;  // the descriptor after the data disagrees with the directory
  // Without a descriptor the descriptorOnly case would test nothing.
  ASSERT_EQ(ReadLe(zip, data + packed, 4), 0x08074b50u);
  // Flips the low bit of the descriptor's first checksum byte; central and local values stay
  // right.
  descriptorOnly[data + packed + 4] = static_cast<char>(descriptorOnly[data + packed + 4] ^ 1);
  struct Case {
    const char* what;
    std::string bytes;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"wrong checksum", change(16, 14, 4, ReadLe(zip, cd + 16, 4) ^ 1), true},
      {"longer length announced", change(24, 22, 12, big.size() + 1), true},
      {"shorter length announced", change(24, 22, 12, big.size() - 1), true},
      {"damaged deflate data", flipped, true},
      // Left to the archive reader, which lets this pass (the checksum is checked on the data).
      {"descriptor's checksum differs", descriptorOnly, false},
  };
  for (const auto& [what, bytes, refused] : cases) {
    SCOPED_TRACE(what);
    TempFolder t;
    TempFolder::WriteFile(t / "a.zip", bytes);
    const auto one = Archive::ExpandZip(t / "a.zip", t / "one");
    const auto par = Archive::ExpandZipParallel(t / "a.zip", t / "par", {}, 3);
    EXPECT_EQ(one.ok, !refused) << one.error;
    EXPECT_EQ(par.ok, !refused) << par.error;
    // The big file exists in "par" only when the entry is accepted.
    EXPECT_EQ(fs::exists(t / "par/big"), !refused);
    EXPECT_EQ(Snapshot(t / "par"), Snapshot(t / "one"));  // no temporary file left either
  }
}

TEST(ArchiveParallel, ReportsProgressToTheEndAndCanBeStopped) {
  TempFolder t;
  ZipEntries entries;
  // 64 entries of 256 KiB of noise, enough for many progress reports.
  for (int i = 0; i < 64; ++i) entries.push_back(File("f" + std::to_string(i), Noise(256 << 10, i)));
  TempFolder::WriteFile(t / "a.zip", MakeZip(entries));
  const int64_t length = static_cast<int64_t>(fs::file_size(t / "a.zip"));

  ProgressWatch watch;
  EXPECT_TRUE(Archive::ExpandZipParallel(t / "a.zip", t / "all", watch.Options(length), 4).ok);
  // The last report must reach the archive's full length, with no report going backwards.
  EXPECT_EQ(watch.last, length);
  EXPECT_FALSE(watch.backwards);

  Archive::ExpandOptions stopEarly;
  // Returning false once 8 entries are done stops the expansion; the test only requires fewer than
  // all 64 to be written.
  stopEarly.progress = [](const Archive::Progress& p) { return p.entriesDone < 8; };
  const auto r = Archive::ExpandZipParallel(t / "a.zip", t / "part", stopEarly, 4);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.cancelled);
  EXPECT_LT(r.entriesWritten, 64);
}

}  // namespace
