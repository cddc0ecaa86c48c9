// What an archive says about itself holds both expansion roads to it: the entries its end record
// announces, the sizes its directory declares (against the disk's free space and the data), and
// the modes of its entries under the user's creation mask.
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

namespace fs = std::filesystem;
using namespace ZipShapes;

namespace {

using Expand = std::function<Archive::ExpandResult(const std::string&, const std::string&)>;

// The ditto helper's road and the installer's road.
const std::vector<std::pair<const char*, Expand>>& Roads() {
  static const std::vector<std::pair<const char*, Expand>> roads = {
      {"one thread", [](const std::string& a, const std::string& f) { return Archive::ExpandZip(a, f); }},
      {"four threads", [](const std::string& a, const std::string& f) { return Archive::ExpandZipParallel(a, f, {}, 4); }},
  };
  return roads;
}

// A zip (of the shared writer, which ends in a bare end record) with its end record rewritten.
std::string WithEnd(const std::string& zip, const std::function<std::string(uint64_t, uint64_t, uint64_t)>& end) {
  const size_t at = zip.size() - 22;
  return zip.substr(0, at) + end(ReadLe(zip, at + 10, 2), ReadLe(zip, at + 12, 4), ReadLe(zip, at + 16, 4));
}

// The same zip without the last record of its central directory, the end record unchanged.
std::string WithoutLastRecord(const std::string& zip) {
  const size_t end = zip.size() - 22;
  size_t last = ReadLe(zip, end + 16, 4), next = last;
  while (next < end && zip.compare(next, 4, "PK\x01\x02") == 0) {
    last = next;
    next += 46 + ReadLe(zip, next + 28, 2) + ReadLe(zip, next + 30, 2) + ReadLe(zip, next + 32, 2);
  }
  return zip.substr(0, last) + zip.substr(end);
}

std::map<std::string, std::string> Files(const std::string& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file()) files[fs::relative(it->path(), root).string()] = TempFolder::ReadFile(it->path());
  return files;
}

mode_t Mode(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

class ScopedUmask {
public:
  explicit ScopedUmask(mode_t mask) : fOld(::umask(mask)) {}
  ~ScopedUmask() { ::umask(fOld); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
  mode_t fOld;
};

const ZipEntries kTwoFiles = {{"App/a.txt", "alpha", false, 0}, {"App/b.txt", "beta", false, 0}};

}  // namespace

// Every archive here announces entries that are not there: the expansion fails, whatever was found.
TEST(ArchiveTruth, AnEndRecordAnnouncingMissingEntriesFails) {
  const std::string zip = MakeZip(kTwoFiles);
  const std::vector<std::pair<const char*, std::string>> shapes = {
      {"count above the directory's records", WithEnd(zip, [](uint64_t n, uint64_t s, uint64_t at) { return EndRecord(n + 1, s, at); })},
      {"directory offset past the end", WithEnd(zip, [&](uint64_t n, uint64_t s, uint64_t) { return EndRecord(n, s, zip.size() + 100); })},
      {"directory offset at the first file's data", WithEnd(zip, [](uint64_t n, uint64_t s, uint64_t) { return EndRecord(n, s, 40); })},
      {"directory size of none", WithEnd(zip, [](uint64_t n, uint64_t, uint64_t at) { return EndRecord(n, 0, at); })},
      {"last record cut from the directory", WithoutLastRecord(zip)},
      {"an end record alone announcing three entries", EndRecord(3, 3 * 46, 0)},
      {"zip64 end records announcing more", WithZip64End(zip, true, 5)},
  };
  for (const auto& [what, bytes] : shapes) {
    for (const auto& [road, expand] : Roads()) {
      SCOPED_TRACE(std::string(what) + ", " + road);
      TempFolder t;
      TempFolder::WriteFile(t / "a.zip", bytes);
      const auto r = expand(t / "a.zip", t / "out");
      EXPECT_FALSE(r.ok);
      EXPECT_FALSE(r.error.empty());
    }
  }
}

// Shapes that the common zip tools accept expand in both roads, to the same files.
TEST(ArchiveTruth, LongCommentsEmptyArchivesAndTrailingBytesExpand) {
  const std::string zip = MakeZip(kTwoFiles);
  const std::string comment(22781, 'c');
  const std::map<std::string, std::string> two = {{"App/a.txt", "alpha"}, {"App/b.txt", "beta"}};
  const std::vector<std::tuple<const char*, std::string, std::map<std::string, std::string>>> shapes = {
      {"a 22,781-byte comment", WithEnd(zip, [&](uint64_t n, uint64_t s, uint64_t at) { return EndRecord(n, s, at, comment.size()) + comment; }), two},
      {"a comment of the largest length", WithEnd(zip, [](uint64_t n, uint64_t s, uint64_t at) { return EndRecord(n, s, at, 0xFFFF) + std::string(0xFFFF, 'x'); }), two},
      {"a comment with garbage after it", WithEnd(zip, [](uint64_t n, uint64_t s, uint64_t at) { return EndRecord(n, s, at, 5) + "hello" + std::string(40, 'G'); }), two},
      {"an empty archive", EndRecord(0, 0, 0), {}},
      {"an empty archive with a comment", EndRecord(0, 0, 0, 7) + "nothing", {}},
  };
  for (const auto& [what, bytes, expected] : shapes) {
    for (const auto& [road, expand] : Roads()) {
      SCOPED_TRACE(std::string(what) + ", " + road);
      TempFolder t;
      TempFolder::WriteFile(t / "a.zip", bytes);
      const auto r = expand(t / "a.zip", t / "out");
      EXPECT_TRUE(r.ok) << r.error;
      EXPECT_TRUE(fs::is_directory(t / "out"));
      EXPECT_EQ(Files(t / "out"), expected);
    }
  }
}

// An archive that declares more than the disk holds is refused before anything is written; one
// that fits is expanded on the same disk.
TEST(ArchiveTruth, AnArchiveLargerThanTheFreeSpaceIsRefusedBeforeWriting) {
  SmallDisk disk(8 << 20);
  if (!disk.Mounted()) GTEST_SKIP() << "mounting is not allowed here";
  TempFolder t;
  TempFolder::WriteFile(t / "large.zip", MakeZip({{"first.txt", "small", false, 0}, {"zeros", std::string(12 << 20, '\0'), false, 0}}));
  TempFolder::WriteFile(t / "fits.zip", MakeZip({{"zeros", std::string(2 << 20, '\0'), false, 0}}));
  for (const auto& [road, expand] : Roads()) {
    for (const char* target : {"out", "missing/parents/out"}) {
      SCOPED_TRACE(std::string(road) + ", " + target);
      const int64_t before = disk.FreeBytes();
      const auto r = expand(t / "large.zip", disk / target);
      EXPECT_FALSE(r.ok);
      EXPECT_NE(r.error.find("free space"), std::string::npos) << r.error;
      EXPECT_FALSE(fs::exists(disk / target));
      EXPECT_TRUE(fs::is_empty(disk.Path()));
      EXPECT_EQ(disk.FreeBytes(), before);
    }
    SCOPED_TRACE(road);
    const auto fits = expand(t / "fits.zip", disk / "fits");
    EXPECT_TRUE(fits.ok) << fits.error;
    EXPECT_EQ(fs::file_size(disk / "fits/zeros"), 2u << 20);
    fs::remove_all(disk / "fits");
  }
}

// Entries that declare a few bytes and inflate to megabytes (an option answer of zeros, mislabelled)
// stop at their declared size: the disk never holds more than the archive declares.
TEST(ArchiveTruth, AnEntryNeverWritesPastItsDeclaredSize) {
  SmallDisk disk(64 << 20);
  if (!disk.Mounted()) GTEST_SKIP() << "mounting is not allowed here";
  TempFolder t;
  ZipEntries entries;
  for (int i = 0; i < 4; ++i) entries.push_back({"zeros" + std::to_string(i), std::string(24 << 20, '\0'), false, 0});
  std::string zip = MakeZip(entries);
  // Every header (local and central) declares 100 bytes for every entry.
  for (size_t at = 0; (at = zip.find("PK", at)) != std::string::npos; at += 2) {
    if (zip.compare(at, 4, "PK\x03\x04") == 0) zip.replace(at + 22, 4, Le(100, 4));
    if (zip.compare(at, 4, "PK\x01\x02") == 0) zip.replace(at + 24, 4, Le(100, 4));
  }
  TempFolder::WriteFile(t / "liar.zip", zip);
  for (const auto& [road, expand] : Roads()) {
    SCOPED_TRACE(road);
    const int64_t before = disk.FreeBytes();
    int64_t leastFree = before;
    Archive::ExpandOptions watch;
    watch.progress = [&](const Archive::Progress&) {
      leastFree = std::min(leastFree, disk.FreeBytes());
      return true;
    };
    const auto r = road == std::string("one thread") ? Archive::ExpandZip(t / "liar.zip", disk / "out", watch)
                                                      : Archive::ExpandZipParallel(t / "liar.zip", disk / "out", watch, 4);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.entriesWritten, 0);
    EXPECT_GT(leastFree, before - (1 << 20));
    EXPECT_TRUE(Files(disk / "out").empty());
    fs::remove_all(disk / "out");
  }
}

// Installed modes are the archive's less set-id, sticky and others' write, and less the user's
// creation mask; folders stay open to their owner, who goes on filling them.
TEST(ArchiveTruth, InstalledModesFollowTheCreationMask) {
  const ZipEntries entries = {
      {"App/", "", false, 0755},
      {"App/readme.txt", "r", false, 0644},
      {"App/run", "#!/bin/sh\n", false, 0755},
      {"App/shared.txt", "g", false, 0664},
      {"App/everyone.txt", "w", false, 0666},
      {"App/setuid", "s", false, 04755},
      {"App/private.txt", "p", false, 0600},
      {"App/Group/", "", false, 0775},
      {"App/Locked/", "", false, 0555},
      {"App/Locked/inside.txt", "i", false, 0444},
      {"App/Implicit/deep.txt", "d", false, 0644},
  };
  struct Case {
    mode_t mask;
    std::map<std::string, mode_t> modes;
  };
  const std::vector<Case> cases = {
      {022, {{"App", 0755}, {"App/readme.txt", 0644}, {"App/run", 0755}, {"App/shared.txt", 0644},
             {"App/everyone.txt", 0644}, {"App/setuid", 0755}, {"App/private.txt", 0600}, {"App/Group", 0755},
             {"App/Locked", 0755}, {"App/Locked/inside.txt", 0444}, {"App/Implicit", 0755}, {"App/Implicit/deep.txt", 0644}}},
      {077, {{"App", 0700}, {"App/readme.txt", 0600}, {"App/run", 0700}, {"App/shared.txt", 0600},
             {"App/everyone.txt", 0600}, {"App/setuid", 0700}, {"App/private.txt", 0600}, {"App/Group", 0700},
             {"App/Locked", 0700}, {"App/Locked/inside.txt", 0400}, {"App/Implicit", 0700}, {"App/Implicit/deep.txt", 0600}}},
      {002, {{"App", 0755}, {"App/readme.txt", 0644}, {"App/run", 0755}, {"App/shared.txt", 0664},
             {"App/everyone.txt", 0664}, {"App/setuid", 0755}, {"App/private.txt", 0600}, {"App/Group", 0775},
             {"App/Locked", 0755}, {"App/Locked/inside.txt", 0444}, {"App/Implicit", 0755}, {"App/Implicit/deep.txt", 0644}}},
  };
  TempFolder t;
  TempFolder::WriteFile(t / "m.zip", MakeZip(entries));
  for (const auto& c : cases) {
    for (const auto& [road, expand] : Roads()) {
      SCOPED_TRACE(std::string(road) + ", umask " + std::to_string(c.mask));
      const std::string out = t / ("out" + std::to_string(c.mask) + road);
      ScopedUmask mask(c.mask);
      const auto r = expand(t / "m.zip", out);
      ASSERT_TRUE(r.ok) << r.error;
      for (const auto& [item, mode] : c.modes) EXPECT_EQ(Mode(out + "/" + item), mode) << item;
    }
  }
}
