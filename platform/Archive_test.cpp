#include "Archive.h"
#include "TempFolder.h"
#include "ZipBuilder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

using namespace rawzip;

namespace fs = std::filesystem;

namespace {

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
  return st.st_mode;
}

std::string LinkTarget(const std::string& path) {
  std::error_code ec;
  return fs::read_symlink(path, ec).string();
}

}  // namespace

TEST(Archive, ExpandsFilesFoldersLinksAndNamesFaithfully) {
  TempFolder t;
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 5);
  WriteZip(t / "a.zip", {{"App.app/", "", ZipEntry::Folder, "", 0755},
                         {"App.app/Contents/MacOS/run", "#!/bin/sh\n", ZipEntry::File, "", 0755},
                         {"App.app/Contents/Resources/big.bin", big},
                         {"App.app/Contents/Resources/empty", ""},
                         {"App.app/Contents/Resources/Grüße – ünïcode.txt", "u"},
                         {"App.app/Contents/Current", "", ZipEntry::Link, "Resources"},
                         {"App.app/Contents/Resources/up", "", ZipEntry::Link, "../MacOS/run"},
                         {"stored.txt", "plain", ZipEntry::File, "", 0600, true}});
  auto r = Archive::ExpandZip(t / "a.zip", t / "out/deeper");
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.entriesWritten, 8);
  EXPECT_EQ(r.entriesFailed, 0);
  std::string c = t / "out/deeper/App.app/Contents";
  EXPECT_EQ(TempFolder::ReadFile(c + "/Resources/big.bin"), big);
  EXPECT_TRUE(TempFolder::Exists(c + "/Resources/empty"));
  EXPECT_EQ(TempFolder::ReadFile(c + "/Resources/Grüße – ünïcode.txt"), "u");
  EXPECT_EQ(LinkTarget(c + "/Current"), "Resources");
  EXPECT_EQ(LinkTarget(c + "/Resources/up"), "../MacOS/run");
  EXPECT_EQ(Mode(c + "/MacOS/run") & 07777, 0755u);
  EXPECT_EQ(Mode(t / "out/deeper/stored.txt") & 07777, 0600u);
  EXPECT_EQ(TempFolder::ReadFile(t / "out/deeper/stored.txt"), "plain");
  struct stat st {};
  ::stat((c + "/Resources/big.bin").c_str(), &st);
  EXPECT_EQ(st.st_mtime, 1600000000);
  for (const auto& n : Tree(t / "out")) EXPECT_EQ(n.find(".nxpart"), std::string::npos) << n;
}

TEST(Archive, DropsSetIdStickyAndWorldWritableBits) {
  TempFolder t;
  WriteZip(t / "m.zip", {{"suid", "x", ZipEntry::File, "", 04755},
                         {"world", "x", ZipEntry::File, "", 0666},
                         {"shared/", "", ZipEntry::Folder, "", 01777}});
  auto r = Archive::ExpandZip(t / "m.zip", t / "out");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(Mode(t / "out/suid") & 07777, 0755u);
  EXPECT_EQ(Mode(t / "out/world") & 07777, 0664u);
  EXPECT_EQ(Mode(t / "out/shared") & 07777, 0775u);
}

TEST(Archive, ExpandsOverWhatIsThereReplacingFilesAndLinks) {
  TempFolder t;
  TempFolder::WriteFile(t / "out/keep", "kept");
  TempFolder::WriteFile(t / "out/file", "old");
  TempFolder::WriteFile(t / "elsewhere", "untouched");
  ASSERT_EQ(::symlink((t / "elsewhere").c_str(), (t / "out/link").c_str()), 0);
  WriteZip(t / "a.zip", {{"file", "new"}, {"link", "replaced the link"}});
  auto r = Archive::ExpandZip(t / "a.zip", t / "out");
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(TempFolder::ReadFile(t / "out/keep"), "kept");
  EXPECT_EQ(TempFolder::ReadFile(t / "out/file"), "new");
  EXPECT_FALSE(S_ISLNK(Mode(t / "out/link")));
  EXPECT_EQ(TempFolder::ReadFile(t / "out/link"), "replaced the link");
  EXPECT_EQ(TempFolder::ReadFile(t / "elsewhere"), "untouched");
}

// Every archive here tries to reach outside "out"; "sentinel" beside it must stay as it is and
// nothing new may appear beside "out" or above the test folder.
TEST(Archive, HostileArchivesNeverWriteOutsideTheFolder) {
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
  };
  const std::vector<Case> cases = {
      {"dot-dot at the start", {{"../sentinel", "owned"}}},
      {"dot-dot inside", {{"a/b/../../../sentinel", "owned"}}},
      {"dot-dot folder", {{"../escape/", "", ZipEntry::Folder}}},
      {"absolute path", {{"PLACEHOLDER_ABS", "owned"}}},
      {"link to an absolute target, then a file through it",
       {{"l", "", ZipEntry::Link, "PLACEHOLDER_DIR"}, {"l/sentinel", "owned"}}},
      {"link climbing out, then a file through it",
       {{"l", "", ZipEntry::Link, ".."}, {"l/sentinel", "owned"}}},
      {"link climbing out from a subfolder", {{"d/l", "", ZipEntry::Link, "../../sentinel"}}},
      {"link climbing again after descending",
       {{"a/b/", "", ZipEntry::Folder}, {"a/b/s", "", ZipEntry::Link, "../../x"}, {"t", "", ZipEntry::Link, "a/b/s/../.."}}},
      {"link inside, then a file through it", {{"d/", "", ZipEntry::Folder}, {"l", "", ZipEntry::Link, "d"}, {"l/f", "x"}}},
      {"link written over by a file through it", {{"l", "", ZipEntry::Link, ".."}, {"l", "plain"}, {"l/sentinel", "owned"}}},
      {"pre-existing link in the folder", {{"pre/sentinel", "owned"}}},
      {"device", {{"dev", "", ZipEntry::CharDevice, "", 0644}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder t;
    TempFolder::WriteFile(t / "sentinel", "original");
    fs::create_directory(t / "out");
    ASSERT_EQ(::symlink(t.Path().c_str(), (t / "out/pre").c_str()), 0);
    auto entries = c.entries;
    for (auto& e : entries) {
      if (e.name == "PLACEHOLDER_ABS") e.name = t / "sentinel";
      if (e.target == "PLACEHOLDER_DIR") e.target = t.Path();
    }
    try {
      WriteZip(t / "evil.zip", entries);
    } catch (const std::exception& ex) {
      ADD_FAILURE() << "cannot build the archive: " << ex.what();
      continue;
    }
    auto before = Tree(t.Path());
    auto r = Archive::ExpandZip(t / "evil.zip", t / "out");
    EXPECT_FALSE(r.ok);
    EXPECT_GE(r.entriesFailed, 1);
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(TempFolder::ReadFile(t / "sentinel"), "original");
    std::set<std::string> outside;
    for (const auto& n : Tree(t.Path()))
      if (n.rfind("out", 0) != 0) outside.insert(n);
    std::set<std::string> outsideBefore;
    for (const auto& n : before)
      if (n.rfind("out", 0) != 0) outsideBefore.insert(n);
    EXPECT_EQ(outside, outsideBefore);
    EXPECT_FALSE(TempFolder::Exists(t / "escape"));
    EXPECT_FALSE(TempFolder::Exists(fs::path(t.Path()).parent_path().string() + "/sentinel"));
  }
}

// The zip reader hands a pipe entry over as a plain file; what matters is that no pipe appears,
// since opening one blocks whoever reads the installed folder.
TEST(Archive, APipeEntryNeverBecomesAPipe) {
  TempFolder t;
  WriteZip(t / "p.zip", {{"pipe", "", ZipEntry::Fifo, "", 0644}});
  Archive::ExpandZip(t / "p.zip", t / "out");
  EXPECT_FALSE(S_ISFIFO(Mode(t / "out/pipe")));
}

TEST(Archive, SafeEntriesBesideARefusedOneAreStillWritten) {
  TempFolder t;
  WriteZip(t / "a.zip", {{"good1", "1"}, {"../bad", "x"}, {"sub/good2", "2"}});
  auto r = Archive::ExpandZip(t / "a.zip", t / "out");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.entriesWritten, 2);
  EXPECT_EQ(r.entriesFailed, 1);
  EXPECT_NE(r.error.find("../bad"), std::string::npos);
  EXPECT_EQ(TempFolder::ReadFile(t / "out/sub/good2"), "2");
}

TEST(Archive, DamagedOrMissingArchivesFailWithoutHalfWrittenFiles) {
  TempFolder t;
  std::string big(2 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  WriteZip(t / "good.zip", {{"first", "one"}, {"big.bin", big}});
  std::string bytes = TempFolder::ReadFile(t / "good.zip");

  std::string corrupt = bytes;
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
    EXPECT_FALSE(TempFolder::Exists(out + "/big.bin"));
    for (const auto& n : Tree(out)) EXPECT_EQ(n.find(".nxpart"), std::string::npos) << n;
  }
}

TEST(Archive, ReportsProgressToTheEndAndCanBeStopped) {
  TempFolder t;
  std::vector<ZipEntry> entries;
  for (int i = 0; i < 20; ++i) entries.push_back({"f" + std::to_string(i), std::string(1 << 20, static_cast<char>('a' + i)), ZipEntry::File, "", 0644, true});
  WriteZip(t / "a.zip", entries);

  std::vector<Archive::Progress> seen;
  Archive::ExpandOptions options;
  options.progress = [&](const Archive::Progress& p) {
    seen.push_back(p);
    return true;
  };
  auto r = Archive::ExpandZip(t / "a.zip", t / "out", options);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_FALSE(seen.empty());
  for (size_t i = 1; i < seen.size(); ++i) {
    EXPECT_GE(seen[i].bytesDone, seen[i - 1].bytesDone);
    EXPECT_GE(seen[i].entriesDone, seen[i - 1].entriesDone);
  }
  EXPECT_EQ(seen.back().bytesDone, seen.back().bytesTotal);
  EXPECT_EQ(seen.back().bytesTotal, static_cast<int64_t>(fs::file_size(t / "a.zip")));
  EXPECT_EQ(seen.back().entriesDone, 20);

  options.progress = [](const Archive::Progress& p) { return p.bytesDone < 5 << 20; };
  auto stopped = Archive::ExpandZip(t / "a.zip", t / "out2", options);
  EXPECT_FALSE(stopped.ok);
  EXPECT_TRUE(stopped.cancelled);
  EXPECT_LT(stopped.entriesWritten, 20);
  for (const auto& n : Tree(t / "out2")) EXPECT_EQ(n.find(".nxpart"), std::string::npos) << n;
}

TEST(Archive, SkipsMacResourceForksAndRefusesAFileWhereAFolderStands) {
  TempFolder t;
  fs::create_directories(t / "out/dir/inner");
  WriteZip(t / "a.zip", {{"__MACOSX/._x", "fork"}, {"x", "data"}, {"dir", "a file"}});
  auto r = Archive::ExpandZip(t / "a.zip", t / "out");
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(TempFolder::Exists(t / "out/__MACOSX"));
  EXPECT_EQ(TempFolder::ReadFile(t / "out/x"), "data");
  EXPECT_TRUE(fs::is_directory(t / "out/dir/inner"));
}
