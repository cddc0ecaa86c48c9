/*
 * The scrambler is checked against a plain byte loop and a table of worked values, chunk by chunk
 * at every parity, and then through the file rewrite. The file tests cover sizes around the 1 MiB
 * chunk, kept mode and owner, and refusals for non-files, links and pipes. Failures are forced
 * with folder permissions and resource limits. Each file test counts the folder's entries
 * afterwards to show that the old file is whole and that no temporary file is left.
 */
#include "FifoWait.h"
#include "TempFolder.h"
#include "ViewConstScrambler.h"
#include "RandomBytes.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <random>

using namespace ViewConst;

namespace {


// The transform as a plain reference: every byte at an odd offset shifted by the amount.
std::string Reference(std::string s, bool encrypt) {
  // The loop starts at 1 and steps by 2, so only odd offsets change. The negated amount is an int,
  // and narrowing back to char wraps modulo 256: 0x10 - 0x5B = -75 is stored as 0xB5.
  for (size_t i = 1; i < s.size(); i += 2)
    s[i] = static_cast<char>(static_cast<uint8_t>(s[i]) + (encrypt ? kScramblerAmount : -kScramblerAmount));
  return s;
}

// Every entry is counted, hidden names included, so a leftover ".nxpart-" file raises the count.
size_t EntriesIn(const std::string& folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  // The mask keeps the set-id and sticky bits as well as the permission bits. A failed stat gives
  // 0, which matches none of the tested modes.
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// This equals the file transform's chunk size, so sizes near MiB put a chunk boundary inside the
// file.
constexpr size_t MiB = 1 << 20;

}  // namespace

TEST(Scrambler, AmountIsTheBuildersValue) { EXPECT_EQ(kScramblerAmount, 0x5B); }

TEST(Scrambler, TextTransformTable) {
  struct Case { std::string plain, scrambled; };
  const Case cases[] = {
      {"", ""},
      {"A", "A"},                                        // one byte: only offset 0, unchanged
      {"AB", std::string("A\x9D", 2)},                   // 0x42 + 0x5B
      {std::string("\xFF\xFF\xFF", 3), std::string("\xFF\x5A\xFF", 3)},  // wraps past 255
      {std::string("\x00\x00\x00\x10", 4), std::string("\x00\x5B\x00\x6B", 4)},
      {std::string("\x5B\x00", 2), std::string("\x5B\x5B", 2)},
  };
  // Each case is checked both ways: Encrypt gives the scrambled form, and DecryptStr turns it back
  // into the plain one.
  for (const auto& c : cases) {
    EXPECT_EQ(Encrypt(c.plain), c.scrambled);
    std::string t = c.scrambled;
    DecryptStr(t);
    EXPECT_EQ(t, c.plain);
  }
  // Decryption adds 256 - 0x5B = 0xA5, so a byte below the amount wraps: 0x10 + 0xA5 = 0xB5.
  std::string small = std::string("\x7F\x10", 2);  // 0x10 - 0x5B wraps to 0xB5
  DecryptStr(small);
  EXPECT_EQ(small, std::string("\x7F\xB5", 2));
}

TEST(Scrambler, RoundTripKeepsEvenBytesAndLength) {
  // With an odd length of 100001, the 32-byte blocks cover 100000 bytes. The single tail byte sits
  // at an even offset and must stay as it was.
  const std::string t = RandomBytes(100'001, 3);
  const std::string s = Encrypt(t);
  ASSERT_EQ(s.size(), t.size());
  for (size_t i = 0; i < t.size(); i += 2) ASSERT_EQ(s[i], t[i]) << i;
  EXPECT_EQ(s, Reference(t, true));
  std::string back = s;
  DecryptStr(back);
  EXPECT_EQ(back, t);
}

TEST(Scrambler, ChunksAtAnyOffsetMatchTheWholeTransform) {
  const std::string t = RandomBytes(1001, 5);
  const std::string whole = Encrypt(t);
  // Split 0 and split 1001 give an empty chunk. Odd splits start the second chunk at an odd
  // offset, which makes its first byte one that changes.
  for (size_t split : {0, 1, 2, 3, 500, 999, 1000, 1001}) {
    std::string parts = t;
    ScrambleChunk(parts.data(), split, 0, true);
    ScrambleChunk(parts.data() + split, parts.size() - split, split, true);
    EXPECT_EQ(parts, whole) << split;
  }
}

TEST(Scrambler, FileTransformMatchesTheWholeTransformAcrossChunkBoundaries) {
  TempFolder tmp;
  // Sizes 0 to 2 take the empty and short paths. The 2.5 MiB + 3 case needs three chunks, and the
  // last one is partial.
  for (size_t size : {size_t{0}, size_t{1}, size_t{2}, MiB - 1, MiB, MiB + 1, 2 * MiB + MiB / 2 + 3}) {
    const std::string path = tmp / "Data2";
    const std::string plain = RandomBytes(size, static_cast<unsigned>(size));
    TempFolder::WriteFile(path, plain);
    ASSERT_TRUE(EncryptDecryptFileEnd(path, true)) << size;
    const std::string scrambled = TempFolder::ReadFile(path);
    EXPECT_EQ(scrambled.size(), size);
    EXPECT_TRUE(scrambled == Encrypt(plain)) << size;
    ASSERT_TRUE(EncryptDecryptFileEnd(path, false)) << size;
    EXPECT_TRUE(TempFolder::ReadFile(path) == plain) << size;
    // After both transforms only Data2 remains, so each temporary file took its place or was
    // removed.
    EXPECT_EQ(EntriesIn(tmp.Path()), 1u) << "no temporary file is left behind";
  }
}

TEST(Scrambler, FileTransformKeepsThePermissionBits) {
  TempFolder tmp;
  // A 0400 file still works, because it is only opened for reading and its new content arrives as
  // a new file.
  for (mode_t mode : {0600, 0644, 0755, 0400}) {
    // The previous round's file is removed first, so a 0400 file left from it cannot block
    // WriteFile.
    const std::string path = tmp / "f";
    ::unlink(path.c_str());
    TempFolder::WriteFile(path, "abcdef");
    ::chmod(path.c_str(), mode);
    ASSERT_TRUE(EncryptDecryptFileEnd(path, true));
    EXPECT_EQ(ModeOf(path), mode);
    EXPECT_EQ(TempFolder::ReadFile(path), Encrypt("abcdef"));
  }
  // Where the process may hand files to others, the owner stays too.
  if (::geteuid() == 0) {
    // This runs only as root. It checks that the owner is kept and that the set-uid bit survives,
    // because the mode is set after the chown.
    const std::string path = tmp / "owned";
    TempFolder::WriteFile(path, "xyz");
    ASSERT_EQ(::chown(path.c_str(), 4321, 4322), 0);
    ::chmod(path.c_str(), 04755);
    ASSERT_TRUE(EncryptDecryptFileEnd(path, false));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    EXPECT_EQ(st.st_mode & 07777, 04755u);
  }
}

TEST(Scrambler, FileTransformIgnoresWhatIsNoFile) {
  TempFolder tmp;
  // The inputs are an empty path, a bare name, a relative path, a missing file, a folder, and a
  // path through missing folders. None of them leaves an entry behind.
  EXPECT_FALSE(EncryptDecryptFileEnd("", false));
  EXPECT_FALSE(EncryptDecryptFileEnd("Data2", false));
  EXPECT_FALSE(EncryptDecryptFileEnd("relative/Data2", false));
  EXPECT_FALSE(EncryptDecryptFileEnd(tmp / "missing", false));
  EXPECT_FALSE(EncryptDecryptFileEnd(tmp.Path(), false));
  EXPECT_FALSE(EncryptDecryptFileEnd(tmp / "no/folder/x", false));
  EXPECT_EQ(EntriesIn(tmp.Path()), 0u);
}

// A link or a named pipe at the file's name: the link is not followed (what it points to and the
// link stay as they were), the pipe is not waited on.
TEST(Scrambler, FileTransformLeavesALinkAndDoesNotWaitOnAPipe) {
  TempFolder tmp;
  TempFolder::WriteFile(tmp / "target", "abcdef");
  // Data2 becomes a link to target. The transform must refuse it and leave both the link and
  // target's content as they were.
  ASSERT_EQ(::symlink((tmp / "target").c_str(), (tmp / "Data2").c_str()), 0);
  EXPECT_FALSE(EncryptDecryptFileEnd(tmp / "Data2", false));
  EXPECT_EQ(TempFolder::ReadFile(tmp / "target"), "abcdef");
  EXPECT_TRUE(std::filesystem::is_symlink(tmp / "Data2"));

  ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0600), 0);
  bool result = true;
  // The call runs inside the helper, so a wait on the pipe would show up as a failed expectation
  // instead of a hang.
  EXPECT_TRUE(ReturnsWithoutWaitingOnFifo(tmp / "pipe", [&] { result = EncryptDecryptFileEnd(tmp / "pipe", false); }));
  EXPECT_FALSE(result);
  struct stat st {};
  ASSERT_EQ(::lstat((tmp / "pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // The three entries are target, the Data2 link and the pipe, so no temporary file is left.
  EXPECT_EQ(EntriesIn(tmp.Path()), 3u) << "no temporary file is left behind";
}

TEST(Scrambler, FileInAReadOnlyFolderStaysAsItWas) {
  // Root bypasses the folder's mode, so it could write the temporary file and the test would not
  // hold.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  TempFolder tmp;
  const std::string folder = tmp / "ro";
  const std::string path = folder + "/Data2";
  const std::string plain = RandomBytes(MiB + 7, 11);
  TempFolder::WriteFile(path, plain);
  ::chmod(folder.c_str(), 0555);
  // The folder is 0555, so no temporary file can be made beside Data2. The file is over one chunk
  // long.
  EXPECT_FALSE(EncryptDecryptFileEnd(path, true));
  ::chmod(folder.c_str(), 0755);
  EXPECT_TRUE(TempFolder::ReadFile(path) == plain);
  EXPECT_EQ(EntriesIn(folder), 1u);
}

// A write that fails half-way (the file-size limit stands in for a full disk; it binds root too)
// must leave the old file whole and remove the partial temporary file.
TEST(Scrambler, FailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  TempFolder tmp;
  const std::string path = tmp / "Data2";
  const std::string plain = RandomBytes(3 * MiB + 1, 13);
  TempFolder::WriteFile(path, plain);

  // Writes past RLIMIT_FSIZE fail. SIGXFSZ is ignored so that the process is not killed and the
  // write returns an error instead.
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  // With a 2 MiB limit and a file of 3 MiB + 1, the first two chunks fit and the third write
  // fails.
  limited.rlim_cur = 2 * MiB;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // The limit is restored before any expectation runs, so the test framework's own writes are not
  // affected.
  const bool done = EncryptDecryptFileEnd(path, true);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);

  EXPECT_FALSE(done);
  EXPECT_TRUE(TempFolder::ReadFile(path) == plain);
  EXPECT_EQ(EntriesIn(tmp.Path()), 1u);
}

// The temporary file cannot be created (no descriptor left for it; unlike folder permissions, the
// limit binds root too): nothing changes.
TEST(Scrambler, NoTemporaryFileLeavesTheOldFile) {
  TempFolder tmp;
  const std::string path = tmp / "Data2";
  const std::string plain = RandomBytes(MiB + 3, 17);
  TempFolder::WriteFile(path, plain);

  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // dup returns the lowest free descriptor. With descriptors 0 to 2 open it returns 3, the limit
  // becomes 4, and only one more descriptor can be opened during the call.
  const int lowestFree = ::dup(0);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  struct rlimit limited = saved;
  limited.rlim_cur = static_cast<rlim_t>(lowestFree) + 1;  // room for the input file only
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limited), 0);
  const bool done = EncryptDecryptFileEnd(path, true);
  ::setrlimit(RLIMIT_NOFILE, &saved);

  EXPECT_FALSE(done);
  EXPECT_TRUE(TempFolder::ReadFile(path) == plain);
  EXPECT_EQ(EntriesIn(tmp.Path()), 1u);
}
