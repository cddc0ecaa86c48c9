// The bundle builder writes what the installer reads: checked against the stored formats directly,
// since every later test trusts it.
#include "BundleBuilder.h"

#include "TempFolder.h"
#include "ViewConstScrambler.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

namespace {

// Reverses ScrambleBytes here in the test: the amount is subtracted at odd offsets, wrapping
// modulo 256.
std::string Unscramble(std::string bytes) {
  for (size_t k = 1; k < bytes.size(); k += 2)
    bytes[k] = static_cast<char>(static_cast<uint8_t>(bytes[k]) - ViewConst::kScramblerAmount);
  return bytes;
}

// Covers a folder, a plain file, a file with mode 0755, an empty folder, a symlink, and a
// 300000-byte file that ListZip reads in several chunks.
const ZipEntries kTree = {
    {"MyApp/", ""},
    {"MyApp/readme.txt", "hello"},
    {"MyApp/bin/tool", "#!/bin/sh\necho hi\n", false, 0755},
    {"MyApp/empty/", ""},
    {"MyApp/link", "readme.txt", true},
    {"MyApp/big.bin", std::string(300000, '\xAB')},
};

// Entries are compared in order. Content is skipped for folders, and mode is checked only when the
// wanted entry sets one, since 0 stands for the default.
void ExpectSameEntries(const ZipEntries& got, const ZipEntries& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].path);
    EXPECT_EQ(got[i].path, want[i].path);
    EXPECT_EQ(got[i].symlink, want[i].symlink);
    if (want[i].path.back() != '/') {
      EXPECT_EQ(got[i].content, want[i].content);
    }
    if (want[i].mode) {
      EXPECT_EQ(got[i].mode, want[i].mode);
    }
  }
}

TEST(BundleBuilder, ScramblesOddOffsetsByTheSharedAmountWithWrapAround) {
  // Only offsets 1 and 3 change: 0x00 becomes the amount, and 0xFF wraps to the amount minus 1.
  EXPECT_EQ(ScrambleBytes(std::string("\x00\x00\xFF\xFF\x10", 5)),
            std::string("\x00", 1) + static_cast<char>(ViewConst::kScramblerAmount) + "\xFF" +
                static_cast<char>(ViewConst::kScramblerAmount - 1) + "\x10");
  EXPECT_EQ(ScrambleBytes(""), "");
}

TEST(BundleBuilder, HtmlLongTextIsUtf16LowByteFirstInUpperCaseHex) {
  // '<' gives 3C00 and é gives E900; the final four-byte UTF-8 character becomes two surrogate
  // units, eight digits.
  EXPECT_EQ(HtmlLongText("<é日\xF0\x9F\x98\x80"), "$HTML$3C00E900E5653DD800DE");
  EXPECT_EQ(PlainLongText("a\nb\n"), "a|b|");
}

TEST(BundleBuilder, PayloadUnscramblesToAZipWithTheGivenEntries) {
  TempFolder tmp;
  BundleBuilder b(tmp.Path());
  b.SetPayload(kTree).Write();
  // Reads Data2 from disk, unscrambles it and lists it, so scrambling, the zip format and entry
  // metadata are all checked at once.
  auto listed = ListZip(Unscramble(TempFolder::ReadFile(b.ResourcesPath() + "/Data2")));
  ASSERT_TRUE(listed.has_value());
  ExpectSameEntries(*listed, kTree);
}

TEST(BundleBuilder, SplitPiecesJoinToTheWholeScrambledArchive) {
  TempFolder tmp;
  BundleBuilder whole(tmp / "one");
  whole.SetPayload(kTree).Write();
  const std::string data2 = TempFolder::ReadFile(whole.ResourcesPath() + "/Data2");

  BundleBuilder split(tmp / "split");
  // Three folders give four pieces. All three later pieces share one folder, which works because
  // their names differ.
  split.SetSplitPayload(kTree, {tmp / "disc", tmp / "disc", tmp / "disc"}).Write();
  EXPECT_FALSE(TempFolder::Exists(split.ResourcesPath() + "/Data2"));
  std::string joined = TempFolder::ReadFile(split.ResourcesPath() + "/Data#1");
  for (const char* name : {"Data#2", "Data#3", "Data#End"}) {
    std::string piece = TempFolder::ReadFile(tmp / ("disc/" + std::string(name)));
    EXPECT_FALSE(piece.empty()) << name;
    joined += piece;
  }
  EXPECT_FALSE(TempFolder::Exists(tmp / "disc/Data#4"));
  EXPECT_EQ(joined, data2);
  // With two pieces, the second is also the last, so it is named Data#End rather than Data#2.
  EXPECT_EQ(BundleBuilder::PieceName(1, 2), "Data#End");
}

TEST(BundleBuilder, SettingsFilesHoldEveryFieldInOrder) {
  TempFolder tmp;
  BundleBuilder b(tmp.Path());
  // Sets fields 1, 3 and 11 of Data and fields 6 and 29 of TextData; the unset fields stay empty
  // but still get separators.
  b.SetTimeStamp("T").SetCenterMessage(true).SetExecuteAfterName("é").SetPostCopy("last").SetLabel(2, "Weiter");
  b.Write();
  EXPECT_EQ(Unscramble(TempFolder::ReadFile(b.ResourcesPath() + "/Data")),
            "T$|~$|~\x8E$|~$|~$|~$|~$|~$|~$|~$|~1$|~");  // é in MacRoman
  std::string text = TempFolder::ReadFile(b.ResourcesPath() + "/TextData");
  std::string expected;
  for (int n = 1; n <= 29; ++n)
    expected += std::string(n > 1 ? "|#|" : "") + (n == 6 ? "||Weiter" : n == 29 ? "last" : "");
  EXPECT_EQ(text, expected);
}

TEST(BundleBuilder, ArchivesAndResourcesAreWrittenPlain) {
  TempFolder tmp;
  BundleBuilder b(tmp.Path());
  b.AddArchive("Choice1.zip", {{"a.txt", "A"}}).AddResource("Tools/pre", "#!/bin/sh\n", true).Write();
  auto listed = ListZip(TempFolder::ReadFile(b.ResourcesPath() + "/Choice1.zip"));
  ASSERT_TRUE(listed.has_value());
  ExpectSameEntries(*listed, {{"a.txt", "A"}});
  struct stat st;
  ASSERT_EQ(::stat((b.ResourcesPath() + "/Tools/pre").c_str(), &st), 0);
  // Only the owner execute bit is checked; WriteBytes sets 0755 for executable resources.
  EXPECT_TRUE(st.st_mode & S_IXUSR);
}

TEST(BundleBuilder, InstallerExecutableIsACopyOfTheTemplate) {
  namespace fs = std::filesystem;
  const std::string tmpl = BundleBuilder::TemplateBundle() + "/Contents/MacOS/Installer";
  // The template bundle must already exist, or this assertion fails.
  ASSERT_TRUE(fs::exists(tmpl)) << "the build makes the template bundle before the tests";
  TempFolder tmp;
  BundleBuilder b(tmp.Path(), "Setup.app");
  b.SetExecutable(BundleBuilder::Executable::Installer).Write();
  // The template's "Installer" is renamed "Setup", derived from "Setup.app".
  EXPECT_EQ(b.ExecutablePath(), tmp / "Setup.app/Contents/MacOS/Setup");
  EXPECT_EQ(fs::file_size(b.ExecutablePath()), fs::file_size(tmpl));
  EXPECT_TRUE((fs::status(b.ExecutablePath()).permissions() & fs::perms::owner_exec) != fs::perms::none);
}

}  // namespace
