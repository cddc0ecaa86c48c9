// The end of an archive as other readers take it, in both expansion roads: bytes in front of the
// zip (a self-extracting stub), an end record inside the comment, a comment cut short, and zip64
// end records whose counts and offsets stand for saturated classic fields. Each expands to the tree
// of the same archive without the oddity; what no prefix or end record explains stays refused with
// the message it always had.
#include "Archive.h"
#include "BundleBuilder.h"
#include "SmallDisk.h"
#include "TempFolder.h"
#include "ZipShapes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>

namespace fs = std::filesystem;
using namespace ZipShapes;

namespace {

using Expand = std::function<Archive::ExpandResult(const std::string&, const std::string&, const Archive::ExpandOptions&)>;

// The ditto helper's road and the installer's road.
const std::vector<std::pair<const char*, Expand>>& Roads() {
  static const std::vector<std::pair<const char*, Expand>> roads = {
      {"one thread", [](const std::string& a, const std::string& f, const Archive::ExpandOptions& o) {
         return Archive::ExpandZip(a, f, o);
       }},
      {"four threads", [](const std::string& a, const std::string& f, const Archive::ExpandOptions& o) {
         return Archive::ExpandZipParallel(a, f, o, 4);
       }},
  };
  return roads;
}

ZipEntry File(const std::string& path, const std::string& content, unsigned mode = 0) { return {path, content, false, mode}; }
ZipEntry Dir(const std::string& path) { return {path, "", false, 0}; }
ZipEntry Link(const std::string& path, const std::string& target) { return {path, target, true, 0}; }

std::string Noise(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  for (auto& c : s) c = static_cast<char>(gen() % 7 ? gen() : 'a');
  return s;
}

// Every item below root: path → "d" + mode, "l:" + target, or "f" + mode + ":" + content.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> items;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(root).string();
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    if (S_ISLNK(st.st_mode))
      items[rel] = "l:" + fs::read_symlink(it->path()).string();
    else if (S_ISDIR(st.st_mode))
      items[rel] = "d" + std::to_string(st.st_mode & 07777);
    else
      items[rel] = "f" + std::to_string(st.st_mode & 07777) + ":" + TempFolder::ReadFile(it->path());
  }
  return items;
}

// The zip with its end record's fields rewritten.
std::string WithEnd(const std::string& zip, uint64_t count, uint64_t cdSize, uint64_t cdAt) {
  return zip.substr(0, zip.size() - 22) + EndRecord(count, cdSize, cdAt);
}

// A stand-in for a stored form: every byte shifted by its offset.
void Shift(char* data, size_t size, int64_t offset, int direction) {
  for (size_t i = 0; i < size; ++i)
    data[i] = static_cast<char>(data[i] + direction * static_cast<int>((offset + static_cast<int64_t>(i)) % 251));
}

std::string Refusal(uint64_t listed, uint64_t announced) {
  return "damaged archive: its directory lists " + std::to_string(listed) + " of the " + std::to_string(announced) +
         " entries its end record announces";
}

}  // namespace

// Every shape expands in both roads, read directly and through a decoding of a stored form, to the
// tree the same archive without the oddity gives.
TEST(ArchiveEnds, ShapesOtherReadersExpandGiveThePlainArchivesTree) {
  ZipEntries entries = {Dir("App/"), File("App/run", "#!/bin/sh\n", 0755), Link("App/current", "run"),
                        File("App/big.bin", Noise(300 << 10, 1)), File("App/readme.txt", "hello")};
  for (int i = 0; i < 40; ++i) entries.push_back(File("App/d" + std::to_string(i % 3) + "/f" + std::to_string(i), Noise(20 + 97 * i, i)));
  const std::string zip = MakeZip(entries);
  const std::string zip64 = WithZip64End(zip, true);
  const std::string inner = MakeZip({File("Other/inner.txt", "another archive's entry"), File("Other/more.txt", "x")});
  const std::vector<std::pair<std::string, std::string>> shapes = [&] {
    std::vector<std::pair<std::string, std::string>> s;
    for (size_t n : {1, 14, 15, 89, 4096}) {
      const std::string bytes = std::to_string(n) + " bytes in front";
      s.emplace_back(bytes, WithPrefix(zip, Stub(n)));
      s.emplace_back(bytes + ", zip64 end records only", WithPrefix(zip64, Stub(n)));
      s.emplace_back(bytes + ", zip64 end records beside real values", WithPrefix(WithZip64End(zip, false), Stub(n)));
    }
    s.emplace_back("an end record inside the comment", WithComment(zip, inner));
    s.emplace_back("a zip64 end record inside the comment of a zip64 archive", WithComment(zip64, WithZip64End(inner, true)));
    s.emplace_back("a zip64 end record inside the comment", WithComment(zip, WithZip64End(inner, true)));
    s.emplace_back("an end record inside the comment of a zip64 archive", WithComment(zip64, inner));
    s.emplace_back("a bare end record closing the comment", WithComment(zip, "note: " + EndRecord(0, 0, 0)));
    s.emplace_back("an end record inside the comment, 89 bytes in front", WithPrefix(WithComment(zip, inner), Stub(89)));
    s.emplace_back("a zip64 end record inside the comment, 4 KiB in front",
                   WithPrefix(WithComment(zip64, WithZip64End(inner, true)), Stub(4096)));
    s.emplace_back("a comment cut short", WithCutComment(zip, 100, 10));
    s.emplace_back("a comment cut short to nothing", WithCutComment(zip, 0xFFFF, 0));
    s.emplace_back("a comment of a zip64 archive cut short", WithCutComment(zip64, 5000, 17));
    s.emplace_back("a comment cut short, 15 bytes in front", WithPrefix(WithCutComment(zip, 300, 2), Stub(15)));
    // Not cut into runs for threads: one expansion reads the whole directory.
    s.emplace_back("the directory in reverse order, 89 bytes in front", WithPrefix(WithRecordsReversed(zip), Stub(89)));
    s.emplace_back("the directory in reverse order, an end record inside the comment",
                   WithComment(WithRecordsReversed(zip), inner));
    s.emplace_back("the directory in reverse order, zip64 end records only, 4 KiB in front",
                   WithPrefix(WithZip64End(WithRecordsReversed(zip), true), Stub(4096)));
    s.emplace_back("0xFFFF entries in the end record, the count in the zip64 record", WithZip64Count(zip));
    s.emplace_back("0xFFFF entries in the end record, the count in the zip64 record, 89 bytes in front",
                   WithPrefix(WithZip64Count(zip), Stub(89)));
    return s;
  }();

  for (const auto& [road, expand] : Roads()) {
    TempFolder t;
    TempFolder::WriteFile(t / "plain.zip", zip);
    const auto plain = expand(t / "plain.zip", t / "plain", {});
    ASSERT_TRUE(plain.ok) << plain.error;
    const auto tree = Snapshot(t / "plain");
    std::string keys;
    for (const auto& [k, v] : tree) keys += k + " ";
    ASSERT_EQ(tree.size(), entries.size() + 3) << keys;  // and the folders d0, d1, d2
    for (size_t k = 0; k < shapes.size(); ++k) {
      const auto& [what, bytes] = shapes[k];
      SCOPED_TRACE(what + ", " + road);
      const std::string name = "s" + std::to_string(k);
      TempFolder::WriteFile(t / (name + ".zip"), bytes);
      const auto r = expand(t / (name + ".zip"), t / name, {});
      EXPECT_TRUE(r.ok) << r.error;
      EXPECT_EQ(r.entriesWritten, plain.entriesWritten);
      EXPECT_EQ(Snapshot(t / name), tree);

      std::string stored = bytes;
      Shift(stored.data(), stored.size(), 0, +1);
      TempFolder::WriteFile(t / (name + ".stored"), stored);
      Archive::ExpandOptions decoding;
      decoding.decode = [](char* data, size_t size, int64_t offset) { Shift(data, size, offset, -1); };
      const auto decoded = expand(t / (name + ".stored"), t / (name + "-decoded"), decoding);
      EXPECT_TRUE(decoded.ok) << decoded.error;
      EXPECT_EQ(Snapshot(t / (name + "-decoded")), tree);
    }
  }
}

// The progress counts the whole file, stub and comment included, and reaches its end.
TEST(ArchiveEnds, ProgressCountsTheWholeFile) {
  const std::string bytes = WithComment(WithPrefix(MakeZip({File("a", Noise(3 << 20, 2)), File("b", "b")}), Stub(4096)), "comment");
  for (const auto& [road, expand] : Roads()) {
    SCOPED_TRACE(road);
    TempFolder t;
    TempFolder::WriteFile(t / "a.zip", bytes);
    ProgressWatch watch;
    const auto r = expand(t / "a.zip", t / "out", watch.Options(static_cast<int64_t>(bytes.size())));
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(watch.last, static_cast<int64_t>(bytes.size()));
    EXPECT_FALSE(watch.backwards);
  }
}

// What a prefix or another end record cannot explain is refused before anything is written, with
// the message an archive without the oddity gets.
TEST(ArchiveEnds, WhatNoPrefixExplainsStaysRefused) {
  const std::string zip = MakeZip({File("App/a.txt", "alpha"), File("App/b.txt", "beta")});
  const End e = EndOf(zip);
  const std::string inner = MakeZip({File("inner.txt", "inner")});
  const std::vector<std::tuple<const char*, std::string, std::string>> shapes = {
      {"89 bytes in front, an end record announcing one more", WithPrefix(WithEnd(zip, 3, e.cdSize, e.cdAt), Stub(89)), Refusal(2, 3)},
      {"4 KiB in front, zip64 end records announcing more", WithPrefix(WithZip64End(zip, true, 5), Stub(4096)), Refusal(2, 5)},
      {"15 bytes in front, zip64 end records announcing more beside real values",
       WithPrefix(WithZip64End(zip, false, 7), Stub(15)), Refusal(2, 7)},
      {"89 bytes in front, the directory past the file's end", WithPrefix(WithEnd(zip, 2, e.cdSize, zip.size() + 100), Stub(89)), Refusal(0, 2)},
      {"the directory past the file's end", WithEnd(zip, 2, e.cdSize, zip.size() + 100), Refusal(0, 2)},
      {"89 bytes in front, the directory where no prefix puts it", WithPrefix(WithEnd(zip, 2, e.cdSize, e.cdAt + 7), Stub(89)), Refusal(0, 2)},
      {"the directory at the first file's data", WithEnd(zip, 2, e.cdSize, 40), Refusal(0, 2)},
      {"the directory at the stub", WithPrefix(WithEnd(zip, 2, e.cdSize, 3), Stub(89)), Refusal(0, 2)},
      {"a comment cut short, an end record announcing one more", WithCutComment(WithEnd(zip, 3, e.cdSize, e.cdAt), 40, 3), Refusal(2, 3)},
      {"an end record inside the comment of one announcing more", WithComment(WithEnd(zip, 4, e.cdSize, e.cdAt), inner), Refusal(2, 4)},
      {"0xFFFF entries in the end record, no zip64 record", WithEnd(zip, 0xFFFF, e.cdSize, e.cdAt), Refusal(2, 0xFFFF)},
  };
  for (const auto& [what, bytes, message] : shapes) {
    for (const auto& [road, expand] : Roads()) {
      SCOPED_TRACE(std::string(what) + ", " + road);
      TempFolder t;
      TempFolder::WriteFile(t / "a.zip", bytes);
      const auto r = expand(t / "a.zip", t / "out", {});
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.error, message);
      EXPECT_EQ(r.entriesWritten, 0);
      EXPECT_FALSE(fs::exists(t / "out"));
    }
  }
}

// Behind a stub, the directory's declared sizes still bound what is written and are still held
// against the free space.
TEST(ArchiveEnds, DeclaredSizesStillHoldBehindAStub) {
  ZipEntries entries;
  for (int i = 0; i < 3; ++i) entries.push_back(File("zeros" + std::to_string(i), std::string(4 << 20, '\0')));
  std::string liar = MakeZip(entries);
  // Every header (local and central) declares 100 bytes for every entry.
  for (size_t at = 0; (at = liar.find("PK", at)) != std::string::npos; at += 2) {
    if (liar.compare(at, 4, "PK\x03\x04") == 0) liar.replace(at + 22, 4, Le(100, 4));
    if (liar.compare(at, 4, "PK\x01\x02") == 0) liar.replace(at + 24, 4, Le(100, 4));
  }
  for (const auto& [road, expand] : Roads()) {
    SCOPED_TRACE(road);
    TempFolder t;
    TempFolder::WriteFile(t / "liar.zip", WithPrefix(liar, Stub(89)));
    const auto r = expand(t / "liar.zip", t / "out", {});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.entriesWritten, 0);
    EXPECT_TRUE(r.error.find("longer than its entry says") != std::string::npos ||
                r.error.find("more data than its directory declares") != std::string::npos)
        << r.error;
    EXPECT_TRUE(Snapshot(t / "out").empty());
  }

  SmallDisk disk(8 << 20);
  if (!disk.Mounted()) GTEST_SKIP() << "mounting is not allowed here";
  TempFolder t;
  TempFolder::WriteFile(t / "large.zip", WithPrefix(MakeZip({File("zeros", std::string(12 << 20, '\0'))}), Stub(4096)));
  for (const auto& [road, expand] : Roads()) {
    SCOPED_TRACE(road);
    const auto r = expand(t / "large.zip", disk / "out", {});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("free space"), std::string::npos) << r.error;
    EXPECT_FALSE(fs::exists(disk / "out"));
  }
}
