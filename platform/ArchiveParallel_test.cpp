#include "Archive.h"
#include "BundleBuilder.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>

namespace fs = std::filesystem;

namespace {

ZipEntry File(const std::string& path, const std::string& content, unsigned mode = 0) { return {path, content, false, mode}; }
ZipEntry Dir(const std::string& path) { return {path, "", false, 0}; }
ZipEntry Link(const std::string& path, const std::string& target) { return {path, target, true, 0}; }

// Every item below root: path → "d", "l:" + target, or "f" + mode + ":" + content.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> items;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), root).string();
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
  for (auto& c : s) c = static_cast<char>(gen() % 7 ? gen() : 'a');
  return s;
}

TEST(ArchiveParallel, GivesTheSameTreeAsTheSingleThreadedExpansion) {
  TempFolder t;
  ZipEntries entries = {Dir("App/"), Dir("App/Contents/"), File("App/Contents/run", "#!/bin/sh\n", 0755),
                        Link("App/current", "Contents"), File("App/big.bin", Noise(3 << 20, 1)),
                        File("__MACOSX/App/._run", "fork"), File("App/set-id", "x", 04755)};
  for (int i = 0; i < 300; ++i) entries.push_back(File("App/many/f" + std::to_string(i) + ".txt", Noise(100 + i, i)));
  TempFolder::WriteFile(t / "a.zip", MakeZip(entries));

  const auto one = Archive::ExpandZip(t / "a.zip", t / "one");
  for (int threads : {2, 3, 8}) {
    SCOPED_TRACE(threads);
    const std::string out = t / ("par" + std::to_string(threads));
    const auto par = Archive::ExpandZipParallel(t / "a.zip", out, {}, threads);
    EXPECT_TRUE(par.ok) << par.error;
    EXPECT_EQ(par.entriesWritten, one.entriesWritten);
    EXPECT_EQ(par.entriesFailed, 0);
    EXPECT_EQ(Snapshot(out), Snapshot(t / "one"));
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
    TempFolder::WriteFile(t / "sentinel", "original");
    auto entries = c.entries;
    for (auto& e : entries) {
      if (e.path == "ABSOLUTE") e.path = t / "sentinel";
      if (e.content == "ABSOLUTE_DIR") e.content = t.Path();
    }
    TempFolder::WriteFile(t / "evil.zip", MakeZip(entries));
    for (const char* out : {"one", "par"}) {
      fs::create_directory(t / out);
      ASSERT_EQ(::symlink(t.Path().c_str(), (t / (std::string(out) + "/pre")).c_str()), 0);
    }
    const auto one = Archive::ExpandZip(t / "evil.zip", t / "one");
    const auto par = Archive::ExpandZipParallel(t / "evil.zip", t / "par", {}, 4);
    EXPECT_FALSE(par.ok);
    EXPECT_FALSE(par.error.empty());
    EXPECT_EQ(par.entriesFailed, one.entriesFailed);
    EXPECT_EQ(par.entriesWritten, one.entriesWritten);
    EXPECT_EQ(TempFolder::ReadFile(t / "sentinel"), "original");
    EXPECT_FALSE(fs::exists(t / "escape"));
    EXPECT_EQ(Snapshot(t / "par"), Snapshot(t / "one"));
  }
}

TEST(ArchiveParallel, DamagedOrMissingArchivesFail) {
  TempFolder t;
  std::string zip = MakeZip({File("a", Noise(1 << 20, 3)), File("b", "b")});
  TempFolder::WriteFile(t / "cut.zip", zip.substr(0, zip.size() / 2));
  TempFolder::WriteFile(t / "junk.zip", "this is no zip archive");
  for (const char* name : {"cut.zip", "junk.zip", "missing.zip"}) {
    SCOPED_TRACE(name);
    const auto r = Archive::ExpandZipParallel(t / name, t / "out", {}, 4);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
  }
  EXPECT_FALSE(fs::exists(t / "out/a"));
}

TEST(ArchiveParallel, ReportsProgressToTheEndAndCanBeStopped) {
  TempFolder t;
  ZipEntries entries;
  for (int i = 0; i < 64; ++i) entries.push_back(File("f" + std::to_string(i), Noise(256 << 10, i)));
  TempFolder::WriteFile(t / "a.zip", MakeZip(entries));
  const int64_t length = static_cast<int64_t>(fs::file_size(t / "a.zip"));

  int64_t last = -1;
  bool backwards = false;
  Archive::ExpandOptions watch;
  watch.progress = [&](const Archive::Progress& p) {
    backwards = backwards || p.bytesDone < last;
    last = p.bytesDone;
    EXPECT_EQ(p.bytesTotal, length);
    return true;
  };
  EXPECT_TRUE(Archive::ExpandZipParallel(t / "a.zip", t / "all", watch, 4).ok);
  EXPECT_EQ(last, length);
  EXPECT_FALSE(backwards);

  Archive::ExpandOptions stopEarly;
  stopEarly.progress = [](const Archive::Progress& p) { return p.entriesDone < 8; };
  const auto r = Archive::ExpandZipParallel(t / "a.zip", t / "part", stopEarly, 4);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.cancelled);
  EXPECT_LT(r.entriesWritten, 64);
}

}  // namespace
