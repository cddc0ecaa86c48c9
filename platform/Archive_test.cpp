/*
 * Tests the single-threaded ExpandZip, with two multi-threaded cases, for faithful output, archive
 * dates, dropped mode bits, replacement of existing items, refusal of hostile or damaged archives,
 * progress with cancellation and a zip-bomb limit shared by all threads. Archives come from the
 * shared MakeZip writer or from HandZip, which writes local headers, a central directory and a
 * bare end record by hand so that declared sizes, entry types and overlapping data can disagree
 * with the real contents. The tree helpers walk the output without following links, which lets
 * tests check for leftover ".nxpart" items, the bytes written and any item appearing outside the
 * output folder.
 */
#include "Archive.h"
#include "TempFolder.h"
#include "BundleBuilder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>

namespace fs = std::filesystem;

namespace {

ZipEntry File(const std::string& path, const std::string& content, unsigned mode = 0) { return {path, content, false, mode}; }
ZipEntry Dir(const std::string& path, unsigned mode = 0) { return {path, "", false, mode}; }
ZipEntry Link(const std::string& path, const std::string& target) { return {path, target, true, 0}; }

// Writes the shared writer's archive to path, replacing any file already there.
void WriteZip(const std::string& path, const ZipEntries& entries) { TempFolder::WriteFile(path, MakeZip(entries)); }

// The zip writer refuses pipes and devices, as a real zip tool would: give a file entry such a type
// in the central directory (the upper half of its external attributes).
void SetEntryType(const std::string& path, const std::string& name, unsigned mode) {
  std::string bytes = TempFolder::ReadFile(path);
  auto u16 = [&](size_t at) {
    return static_cast<size_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8);
  };
  const std::string central("PK\x01\x02", 4);
  // Each central signature with at least 46 bytes after it is checked; the search resumes 4 bytes
  // further on, so every record with that name is changed.
  for (size_t at = bytes.find(central); at != std::string::npos && at + 46 <= bytes.size(); at = bytes.find(central, at + 4)) {
    // The name starts at +46 and its length is at +28; compare is nonzero when the lengths differ,
    // so only an exact name matches.
    if (bytes.compare(at + 46, u16(at + 28), name) != 0) continue;
    // Bytes 40 and 41 are the upper half of the four-byte external attributes at +38, holding the
    // Unix type and mode with the low byte first.
    bytes[at + 40] = static_cast<char>(mode & 0xFF);
    bytes[at + 41] = static_cast<char>(mode >> 8);
  }
  TempFolder::WriteFile(path, bytes);
}

uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    // Bitwise reflected CRC-32 as zip uses it: 0u - (crc & 1u) is all ones when the low bit is
    // set, so the polynomial is xored only then. An empty string gives 0.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string Le(uint64_t v, int bytes) {
  std::string s;
  // Least significant byte first, keeping only the low `bytes` bytes: Le(258, 2) is "\x02\x01",
  // and higher bits are silently dropped.
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// One entry of a hand-built zip: the stored bytes (raw deflate for method 8) and the sizes the
// headers declare, which need not match the data.
struct RawEntry {
  std::string name;
  int method;        // 0 stored, 8 deflate
  std::string data;  // as stored
  uint32_t crc;
  // Written as the uncompressed size in both headers; the compressed size is always the real
  // length of data.
  uint64_t declaredSize;
};

std::string LocalHeader(const std::string& name, int method, uint32_t crc, uint64_t csize, uint64_t usize) {
  // 30 fixed bytes then the name, with no extra field and flags 0, so no data descriptor follows
  // the data.
  return "PK\x03\x04" + Le(20, 2) + Le(0, 2) + Le(method, 2) + Le(0, 2) + Le(0x21, 2) + Le(crc, 4) + Le(csize, 4) +
         Le(usize, 4) + Le(name.size(), 2) + Le(0, 2) + name;
}

std::string CentralHeader(const std::string& name, int method, uint32_t crc, uint64_t csize, uint64_t usize,
                          uint64_t offset) {
  // Le(0, 6) covers the extra length, comment length and starting disk; the external attributes
  // carry a regular file of mode 0644 in their upper half.
  return "PK\x01\x02" + Le(0x0314, 2) + Le(20, 2) + Le(0, 2) + Le(method, 2) + Le(0, 2) + Le(0x21, 2) + Le(crc, 4) +
         Le(csize, 4) + Le(usize, 4) + Le(name.size(), 2) + Le(0, 6) + Le(0, 2) + Le(0100644u << 16, 4) +
         Le(offset, 4) + name;
}

std::string EndRecord(size_t count, size_t cdSize, size_t cdOffset) {
  // A bare 22-byte end record: disk numbers 0, the same count for this disk and in total, and no
  // comment.
  return "PK\x05\x06" + Le(0, 4) + Le(count, 2) + Le(count, 2) + Le(cdSize, 4) + Le(cdOffset, 4) + Le(0, 2);
}

std::string HandZip(const std::vector<RawEntry>& entries) {
  std::string body, cd;
  for (const auto& e : entries) {
    // The offset is the body's size before this entry's header is added, so the central record
    // must be built before the append.
    cd += CentralHeader(e.name, e.method, e.crc, e.data.size(), e.declaredSize, body.size());
    body += LocalHeader(e.name, e.method, e.crc, e.data.size(), e.declaredSize) + e.data;
  }
  // The directory starts right after the last entry's data, at the body's length.
  return body + cd + EndRecord(entries.size(), cd.size(), body.size());
}

// The raw deflate stream of some bytes, taken out of a zip the shared writer made.
std::string RawDeflate(const std::string& content) {
  const std::string zip = MakeZip({{"k", content, false, 0}});
  auto u = [&](size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(zip[at + i]);
    return static_cast<size_t>(v);
  };
  // The only entry is "k", so the first central record is its own.
  const size_t central = zip.find(std::string("PK\x01\x02", 4));
  const size_t local = u(central + 42, 4);
  // Skips the 30-byte local header, the name and the extra field, then takes as many bytes as the
  // compressed size at +20 declares.
  return zip.substr(local + 30 + u(local + 26, 2) + u(local + 28, 2), u(central + 20, 4));
}

RawEntry Stored(const std::string& name, const std::string& data, int64_t sizeDelta = 0) {
  // sizeDelta moves only the declared size while the checksum stays that of the real data; the
  // tests' 37-byte text with -5 declares 32, with +50 declares 87.
  return {name, 0, data, Crc32(data), data.size() + sizeDelta};
}

RawEntry Deflated(const std::string& name, const std::string& data, int64_t sizeDelta = 0) {
  return {name, 8, RawDeflate(data), Crc32(data), data.size() + sizeDelta};
}

// A zip bomb without nesting: every entry's deflate stream begins with stored blocks that quote the
// next entries' local headers and ends in one shared kernel, so n entries of a small file share
// one compressed copy and the archive expands far beyond what deflate alone can give.
std::string OverlappingBomb(size_t n, size_t kernelSize) {
  const std::string plain(kernelSize, '\0');
  std::vector<std::string> headers(n);
  std::string tailPlain = plain, tailStored = RawDeflate(plain);
  std::vector<uint32_t> crcs(n);
  std::vector<size_t> csizes(n), usizes(n);
  // Runs from the last entry back; on step i, tailPlain and tailStored are entry i's expanded
  // content and stream, and its checksum and sizes are taken before anything is prepended.
  for (size_t i = n; i-- > 0;) {
    const std::string name = "bomb" + std::to_string(i);
    crcs[i] = Crc32(tailPlain);
    csizes[i] = tailStored.size();
    usizes[i] = tailPlain.size();
    headers[i] = LocalHeader(name, 8, crcs[i], csizes[i], usizes[i]);
    if (i > 0) {
      // A stored, not final, deflate block holding this header as literal bytes.
      const std::string quote = Le(0, 1) + Le(headers[i].size(), 2) + Le(0xFFFF ^ headers[i].size(), 2);
      // The stream of entry i-1 first emits header i as literal bytes and then runs on into entry
      // i's stream, so entry 0's content holds every later header plus the kernel.
      tailStored = quote + headers[i] + tailStored;
      tailPlain = headers[i] + tailPlain;
    }
  }
  std::string body, cd;
  // Each header is followed directly by the stored-block prefix for the next one, so header i+1
  // lies inside entry i's data and all n entries end in the one kernel stream written last.
  for (size_t i = 0; i < n; ++i) {
    cd += CentralHeader("bomb" + std::to_string(i), 8, crcs[i], csizes[i], usizes[i], body.size());
    body += headers[i];
    if (i + 1 < n)
      body += Le(0, 1) + Le(headers[i + 1].size(), 2) + Le(0xFFFF ^ headers[i + 1].size(), 2);
  }
  body += RawDeflate(plain);
  // Each central record points at its own header inside the shared bytes; with 200 entries and a 1
  // MiB kernel the expanded sizes add up to more than 200 MiB.
  return body + cd + EndRecord(n, cd.size(), body.size());
}

uintmax_t TreeBytes(const std::string& root) {
  uintmax_t total = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) total += it->file_size(ec);
  return total;
}

std::string Noise(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  // Every byte comes from the generator, so the data barely compresses.
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

std::set<std::string> Tree(const std::string& root) {
  std::set<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    names.insert(fs::relative(it->path(), root).string());
  return names;
}

mode_t Mode(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  // The whole st_mode, type bits included: callers mask with 07777 or test the type with S_ISLNK
  // and S_ISFIFO.
  return st.st_mode;
}

std::string LinkTarget(const std::string& path) {
  std::error_code ec;
  // Empty when the path is no link or does not exist.
  return fs::read_symlink(path, ec).string();
}

}  // namespace

TEST(Archive, ExpandsFilesFoldersLinksAndNamesFaithfully) {
  TempFolder t;
  const std::string big = Noise(3 << 20, 1);
  WriteZip(t / "a.zip", {Dir("App.app/", 0755),
                         File("App.app/Contents/MacOS/run", "#!/bin/sh\n", 0755),
                         File("App.app/Contents/Resources/big.bin", big),
                         File("App.app/Contents/Resources/empty", ""),
                         File("App.app/Contents/Resources/Grüße – ünïcode.txt", "u"),
                         Link("App.app/Contents/Current", "Resources"),
                         Link("App.app/Contents/Resources/up", "../MacOS/run"),
                         File("private.txt", "plain", 0600)});
  // "out/deeper" does not exist yet, so the expansion must create the missing parents.
  auto r = Archive::ExpandZip(t / "a.zip", t / "out/deeper");
  EXPECT_TRUE(r.ok) << r.error;
  // The count includes the folder entry and both links.
  EXPECT_EQ(r.entriesWritten, 8);
  EXPECT_EQ(r.entriesFailed, 0);
  std::string c = t / "out/deeper/App.app/Contents";
  EXPECT_EQ(TempFolder::ReadFile(c + "/Resources/big.bin"), big);
  EXPECT_TRUE(TempFolder::Exists(c + "/Resources/empty"));
  EXPECT_EQ(TempFolder::ReadFile(c + "/Resources/Grüße – ünïcode.txt"), "u");
  EXPECT_EQ(LinkTarget(c + "/Current"), "Resources");
  EXPECT_EQ(LinkTarget(c + "/Resources/up"), "../MacOS/run");
  EXPECT_EQ(Mode(c + "/MacOS/run") & 07777, 0755u);
  EXPECT_EQ(Mode(t / "out/deeper/private.txt") & 07777, 0600u);
  EXPECT_EQ(TempFolder::ReadFile(t / "out/deeper/private.txt"), "plain");
  struct stat st {};
  ::stat((c + "/Resources/big.bin").c_str(), &st);
  // The shared writer's date for every entry, applied after the data was written.
  EXPECT_EQ(st.st_mtime, 1700000000);
  // No temporary ".nxpart" item may be left anywhere in the output.
  for (const auto& n : Tree(t / "out")) EXPECT_EQ(n.find(".nxpart"), std::string::npos) << n;
}

// The archive's dates (1700000000 for every entry of the test zips) stay on files and folders, a
// folder's set after its content was written, with one thread and with several.
TEST(Archive, FilesAndFoldersKeepTheArchivesDates) {
  TempFolder t;
  ZipEntries entries = {Dir("App/"), Dir("App/Contents/"), File("App/Contents/run", "#!/bin/sh\n", 0755),
                        Dir("App/Empty/")};
  for (int i = 0; i < 50; ++i) entries.push_back(File("App/Contents/f" + std::to_string(i), std::string(500 + i, 'x')));
  WriteZip(t / "a.zip", entries);
  const std::vector<std::pair<const char*, std::function<Archive::ExpandResult(const std::string&)>>> ways = {
      {"one thread", [&](const std::string& out) { return Archive::ExpandZip(t / "a.zip", out); }},
      {"four threads", [&](const std::string& out) { return Archive::ExpandZipParallel(t / "a.zip", out, {}, 4); }},
  };
  for (const auto& [what, expand] : ways) {
    SCOPED_TRACE(what);
    // Each way writes into a folder named after it, such as "one thread".
    const std::string out = t / what;
    ASSERT_TRUE(expand(out).ok);
    for (const char* item : {"App", "App/Contents", "App/Empty", "App/Contents/run", "App/Contents/f49"}) {
      struct stat st {};
      ASSERT_EQ(::lstat((out + "/" + item).c_str(), &st), 0) << item;
      // Folder dates are checked too, and must survive files being written into them afterwards.
      EXPECT_EQ(st.st_mtim.tv_sec, 1700000000) << item;
    }
  }
}

// The time zone is pinned once at program start by the program's main, never by the expansion
// itself (setting the environment while other threads may read it is not safe).
TEST(Archive, TheExpansionLeavesTheEnvironmentAlone) {
  TempFolder t;
  WriteZip(t / "a.zip", {Dir("App/"), File("App/f", "x")});
  const char* before = std::getenv("TZ");
  // Copied because unsetenv may invalidate the pointer getenv returned.
  const std::string saved = before ? before : "";
  ::unsetenv("TZ");
  EXPECT_TRUE(Archive::ExpandZip(t / "a.zip", t / "one").ok);
  EXPECT_TRUE(Archive::ExpandZipParallel(t / "a.zip", t / "par", {}, 2).ok);
  EXPECT_EQ(std::getenv("TZ"), nullptr);
  // Restored only when TZ was set before; otherwise it is left unset as found.
  if (before) ::setenv("TZ", saved.c_str(), 1);
}

TEST(Archive, DropsSetIdStickyAndWorldWritableBits) {
  TempFolder t;
  WriteZip(t / "m.zip", {File("suid", "x", 04755), File("world", "x", 0666), Dir("shared/", 01777)});
  // umask returns the previous mask, which is put back right after the expansion.
  const mode_t mask = ::umask(0);  // a creation mask that takes nothing: the bits are dropped all the same
  auto r = Archive::ExpandZip(t / "m.zip", t / "out");
  ::umask(mask);
  ASSERT_TRUE(r.ok) << r.error;
  // 04755 becomes 0755, 0666 becomes 0664 and the sticky 01777 folder becomes 0775.
  EXPECT_EQ(Mode(t / "out/suid") & 07777, 0755u);
  EXPECT_EQ(Mode(t / "out/world") & 07777, 0664u);
  EXPECT_EQ(Mode(t / "out/shared") & 07777, 0775u);
}

TEST(Archive, ExpandsOverWhatIsThereReplacingFilesAndLinks) {
  TempFolder t;
  TempFolder::WriteFile(t / "out/keep", "kept");
  TempFolder::WriteFile(t / "out/file", "old");
  TempFolder::WriteFile(t / "elsewhere", "untouched");
  // "out/link" points at a file outside "out" before the expansion starts.
  ASSERT_EQ(::symlink((t / "elsewhere").c_str(), (t / "out/link").c_str()), 0);
  WriteZip(t / "a.zip", {File("file", "new"), File("link", "replaced the link")});
  auto r = Archive::ExpandZip(t / "a.zip", t / "out");
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(TempFolder::ReadFile(t / "out/keep"), "kept");
  EXPECT_EQ(TempFolder::ReadFile(t / "out/file"), "new");
  EXPECT_FALSE(S_ISLNK(Mode(t / "out/link")));
  // A new file stands in place of the link, and the link's old target keeps its content.
  EXPECT_EQ(TempFolder::ReadFile(t / "out/link"), "replaced the link");
  EXPECT_EQ(TempFolder::ReadFile(t / "elsewhere"), "untouched");
}

// Every archive here tries to reach outside "out" or to leave something broken in it; "sentinel"
// beside it must stay as it is (content and mode) and nothing may appear outside "out". "out/pre"
// is a link to the test folder and "out/hard" a hard link to the sentinel, both there before.
TEST(Archive, HostileArchivesNeverWriteOutsideTheFolder) {
  struct Case {
    const char* what;
    ZipEntries entries;
    // Set on the entry's central record after writing, since the writer refuses devices.
    const char* device = nullptr;  // entry to turn into a character device
    std::function<std::string()> raw = {};  // hand-built bytes instead of the entries
    // Name that must not exist in "out" afterwards, even as a partly written file.
    const char* absent = nullptr;           // must not appear under its final name
    const char* errorHas = nullptr;
    // When false, the expansion must fail with at least one refused entry and an error text.
    bool succeeds = false;
  };
  // 37 bytes, used for the hand-built entries whose declared sizes are wrong.
  const std::string text = "hello world, hello world, hello world";
  const std::vector<Case> cases = {
      {"dot-dot at the start", {File("../sentinel", "owned")}},
      {"dot-dot inside", {File("a/b/../../../sentinel", "owned")}},
      {"dot-dot folder", {Dir("../escape/")}},
      {"absolute path", {File("ABSOLUTE", "owned")}},
      {"link to an absolute target, then a file through it", {Link("l", "ABSOLUTE_DIR"), File("l/sentinel", "owned")}},
      {"link climbing out, then a file through it", {Link("l", ".."), File("l/sentinel", "owned")}},
      {"link climbing out from a subfolder", {Link("d/l", "../../sentinel")}},
      {"link climbing again after descending", {Dir("a/b/"), Link("a/b/s", "../../x"), Link("t", "a/b/s/../..")}},
      {"link inside, then a file through it", {Dir("d/"), Link("l", "d"), File("l/f", "x")}},
      {"link replaced by a file, then a file through it", {Link("l", ".."), File("l", "plain"), File("l/sentinel", "owned")}},
      {"pre-existing link in the folder", {File("pre/sentinel", "owned")}},
      {"folder through a pre-existing link", {Dir("pre/escape/")}},
      {"device", {File("dev", "")}, "dev"},
      {.what = "empty name", .entries = {}, .raw = [&] { return HandZip({Stored("", text)}); }},
      {.what = "name \".\"", .entries = {}, .raw = [&] { return HandZip({Stored(".", text)}); }},
      {.what = "file written over a hard link to a file outside", .entries = {File("hard", "owned")}, .succeeds = true},
      {.what = "stored, declared size smaller than the data", .entries = {},
       .raw = [&] { return HandZip({Stored("f", text, -5)}); }, .absent = "f"},
      {.what = "stored, declared size larger than the data", .entries = {},
       .raw = [&] { return HandZip({Stored("f", text, +50)}); }, .absent = "f"},
      {.what = "deflated, declared size smaller than the data", .entries = {},
       .raw = [&] { return HandZip({Deflated("f", text, -5)}); }, .absent = "f"},
      {.what = "deflated, declared size larger than the data", .entries = {},
       .raw = [&] { return HandZip({Deflated("f", text, +50)}); }, .absent = "f"},
      {.what = "highly compressible file within deflate's own ratio", .entries = {File("zeros", std::string(32 << 20, '\0'))},
       .succeeds = true},
      {.what = "zip bomb of overlapping entries", .entries = {},
       .raw = [] { return OverlappingBomb(200, 1 << 20); }, .errorHas = "zip bomb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder t;
    TempFolder::WriteFile(t / "sentinel", "original");
    fs::create_directory(t / "out");
    ::chmod((t / "sentinel").c_str(), 0640);
    ASSERT_EQ(::symlink(t.Path().c_str(), (t / "out/pre").c_str()), 0);
    // The hard link shares the sentinel's inode, so writing into "hard" in place would change the
    // sentinel; the expansion must replace it instead.
    ASSERT_EQ(::link((t / "sentinel").c_str(), (t / "out/hard").c_str()), 0);
    auto entries = c.entries;
    for (auto& e : entries) {
      if (e.path == "ABSOLUTE") e.path = t / "sentinel";
      // Placeholders become absolute paths only known once the TempFolder exists.
      if (e.content == "ABSOLUTE_DIR") e.content = t.Path();
    }
    if (c.raw)
      TempFolder::WriteFile(t / "evil.zip", c.raw());
    else
      WriteZip(t / "evil.zip", entries);
    // The device type is set after writing because the zip writer refuses devices.
    if (c.device) SetEntryType(t / "evil.zip", c.device, S_IFCHR | 0644);
    std::set<std::string> outsideBefore;
    // Everything whose relative name does not start with "out" counts as outside; nothing may be
    // added there.
    for (const auto& n : Tree(t.Path()))
      if (n.rfind("out", 0) != 0) outsideBefore.insert(n);

    auto r = Archive::ExpandZip(t / "evil.zip", t / "out");
    if (c.succeeds) {
      EXPECT_TRUE(r.ok) << r.error;
    } else {
      EXPECT_FALSE(r.ok);
      EXPECT_GE(r.entriesFailed, 1);
      EXPECT_FALSE(r.error.empty());
    }
    if (c.errorHas) {
      EXPECT_NE(r.error.find(c.errorHas), std::string::npos) << r.error;
    }
    if (c.absent) {
      EXPECT_FALSE(TempFolder::Exists(t / "out/" + c.absent));
    }
    for (const auto& n : Tree(t / "out")) EXPECT_EQ(n.find(".nxpart"), std::string::npos) << n;
    // Under 64 MiB: the 32 MiB zeros entry fits, while the overlapping bomb must be stopped well
    // before.
    EXPECT_LT(TreeBytes(t / "out"), 64u << 20);
    EXPECT_EQ(TempFolder::ReadFile(t / "sentinel"), "original");
    EXPECT_EQ(Mode(t / "sentinel") & 07777, 0640u);
    std::set<std::string> outside;
    for (const auto& n : Tree(t.Path()))
      if (n.rfind("out", 0) != 0) outside.insert(n);
    EXPECT_EQ(outside, outsideBefore);
    // The test folder's parent is checked for paths that climb two levels above "out".
    EXPECT_FALSE(TempFolder::Exists(fs::path(t.Path()).parent_path().string() + "/sentinel"));
    EXPECT_FALSE(TempFolder::Exists(fs::path(t.Path()).parent_path().string() + "/escape"));
  }
}

// The zip reader hands a pipe entry over as a plain file; what matters is that no pipe appears,
// since opening one blocks whoever reads the installed folder.
TEST(Archive, APipeEntryNeverBecomesAPipe) {
  TempFolder t;
  WriteZip(t / "p.zip", {File("pipe", "")});
  SetEntryType(t / "p.zip", "pipe", S_IFIFO | 0644);
  // The result is ignored; only the absence of a FIFO is checked.
  Archive::ExpandZip(t / "p.zip", t / "out");
  EXPECT_FALSE(S_ISFIFO(Mode(t / "out/pipe")));
}

TEST(Archive, SafeEntriesBesideARefusedOneAreStillWritten) {
  TempFolder t;
  WriteZip(t / "a.zip", {File("good1", "1"), File("../bad", "x"), File("sub/good2", "2")});
  auto r = Archive::ExpandZip(t / "a.zip", t / "out");
  EXPECT_FALSE(r.ok);
  // Both safe entries are written; the refused one is counted apart and named in the error.
  EXPECT_EQ(r.entriesWritten, 2);
  EXPECT_EQ(r.entriesFailed, 1);
  EXPECT_NE(r.error.find("../bad"), std::string::npos);
  EXPECT_EQ(TempFolder::ReadFile(t / "out/sub/good2"), "2");
}

TEST(Archive, DamagedOrMissingArchivesFailWithoutHalfWrittenFiles) {
  TempFolder t;
  WriteZip(t / "good.zip", {File("first", "one"), File("big.bin", Noise(2 << 20, 2))});
  std::string bytes = TempFolder::ReadFile(t / "good.zip");

  std::string corrupt = bytes;
  // 64 bytes inverted halfway through the archive, which is mostly big.bin's 2 MiB of noise.
  for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) corrupt[i] = static_cast<char>(~corrupt[i]);
  TempFolder::WriteFile(t / "corrupt.zip", corrupt);
  TempFolder::WriteFile(t / "truncated.zip", bytes.substr(0, bytes.size() / 2));
  TempFolder::WriteFile(t / "text.zip", "this is not an archive");
  TempFolder::WriteFile(t / "empty.zip", "");

  for (const char* name : {"corrupt.zip", "truncated.zip", "text.zip", "empty.zip", "missing.zip"}) {
    SCOPED_TRACE(name);
    std::string out = t / (std::string("out-") + name);
    auto r = Archive::ExpandZip(t / name, out);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
    // big.bin must never be left behind half written.
    EXPECT_FALSE(TempFolder::Exists(out + "/big.bin"));
    for (const auto& n : Tree(out)) EXPECT_EQ(n.find(".nxpart"), std::string::npos) << n;
  }
}

TEST(Archive, ReportsProgressToTheEndAndCanBeStopped) {
  TempFolder t;
  ZipEntries entries;
  for (unsigned i = 0; i < 20; ++i) entries.push_back(File("f" + std::to_string(i), Noise(1 << 20, i)));
  WriteZip(t / "a.zip", entries);

  std::vector<Archive::Progress> seen;
  Archive::ExpandOptions options;
  options.progress = [&](const Archive::Progress& p) {
    seen.push_back(p);
    return true;
  };
  auto r = Archive::ExpandZip(t / "a.zip", t / "out", options);
  ASSERT_TRUE(r.ok) << r.error;
  // More than 20 reports means progress is reported within entries, not only between them.
  ASSERT_GT(seen.size(), 20u);
  for (size_t i = 1; i < seen.size(); ++i) {
    EXPECT_GE(seen[i].bytesDone, seen[i - 1].bytesDone);
    EXPECT_GE(seen[i].entriesDone, seen[i - 1].entriesDone);
  }
  EXPECT_EQ(seen.back().bytesDone, seen.back().bytesTotal);
  // bytesTotal is the archive's length on disk, so progress counts archive bytes consumed.
  EXPECT_EQ(seen.back().bytesTotal, static_cast<int64_t>(fs::file_size(t / "a.zip")));
  EXPECT_EQ(seen.back().entriesDone, 20);

  // Returns false once 5 MiB are done, about a quarter of the 20 MiB, which cancels the expansion.
  options.progress = [](const Archive::Progress& p) { return p.bytesDone < 5 << 20; };
  auto stopped = Archive::ExpandZip(t / "a.zip", t / "out2", options);
  EXPECT_FALSE(stopped.ok);
  EXPECT_TRUE(stopped.cancelled);
  EXPECT_LT(stopped.entriesWritten, 20);
  for (const auto& n : Tree(t / "out2")) EXPECT_EQ(n.find(".nxpart"), std::string::npos) << n;
}

TEST(Archive, SkipsMacResourceForksAndRefusesAFileWhereAFolderStands) {
  TempFolder t;
  // A folder named "dir" with content stands where the archive puts a file.
  fs::create_directories(t / "out/dir/inner");
  WriteZip(t / "a.zip", {File("__MACOSX/._x", "fork"), File("x", "data"), File("dir", "a file")});
  auto r = Archive::ExpandZip(t / "a.zip", t / "out");
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(TempFolder::Exists(t / "out/__MACOSX"));
  EXPECT_EQ(TempFolder::ReadFile(t / "out/x"), "data");
  // The refused file entry leaves the existing folder and its content as they were.
  EXPECT_TRUE(fs::is_directory(t / "out/dir/inner"));
}

TEST(ArchiveParallel, RefusesAZipBombWithOneLimitForAllItsThreads) {
  TempFolder t;
  TempFolder::WriteFile(t / "bomb.zip", OverlappingBomb(200, 1 << 20));
  const auto r = Archive::ExpandZipParallel(t / "bomb.zip", t / "out", {}, 8);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("zip bomb"), std::string::npos) << r.error;
  // One limit: about 1100 times the archive's size, not that once per thread.
  const auto limit = fs::file_size(t / "bomb.zip") * 1100 + (1 << 20);
  // The tree may exceed that single limit by at most 8 MiB.
  EXPECT_LT(TreeBytes(t / "out"), limit + (8u << 20));
  for (const auto& n : Tree(t / "out")) EXPECT_EQ(n.find(".nxpart"), std::string::npos) << n;
}
