/*
 * Exercises the Posix wrappers on real descriptors: UniqueFd ownership through scope end, moves
 * and Release, and looping reads and writes over a pipe. It also covers failure reported as a
 * false result or an invalid descriptor, the status of a unique file and a folder, executable
 * checks and single-name checks.
 */
#include "PosixFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

TEST(PosixFile, UniqueFdClosesOnScopeEndAndNotAfterRelease) {
  int raw = -1;
  {
    Posix::UniqueFd fd = Posix::Open("/dev/null", O_RDONLY);
    ASSERT_TRUE(fd.Valid());
    raw = fd.Get();
  }
  // Once the UniqueFd has left scope, its number no longer names an open descriptor, so F_GETFD
  // fails with -1.
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);

  Posix::UniqueFd kept = Posix::Open("/dev/null", O_RDONLY);
  Posix::UniqueFd moved = std::move(kept);
  EXPECT_FALSE(kept.Valid());
  // Release hands out the number without closing it, so the test closes it itself.
  raw = moved.Release();
  EXPECT_NE(::fcntl(raw, F_GETFD), -1);
  EXPECT_TRUE(::fcntl(raw, F_GETFD) & FD_CLOEXEC);
  ::close(raw);
}

TEST(PosixFile, WriteAllAndReadToEndCarryMoreThanAPipeHoldsAtOnce) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  Posix::UniqueFd readEnd(p[0]), writeEnd(p[1]);
  std::string sent(1 << 20, '\0');
  // A byte pattern that is not all zero, so a dropped or shifted byte shows: byte 37 is 259, kept
  // as 3.
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7);
  // The writer runs on its own thread because a write this large blocks once the pipe is full,
  // until the reader drains it.
  std::thread writer([&] {
    EXPECT_TRUE(Posix::WriteAll(writeEnd.Get(), sent.data(), sent.size()));
    // Closing the write end gives the reader end of file; without it ReadToEnd would wait on.
    writeEnd.Close();
  });
  std::string got;
  EXPECT_TRUE(Posix::ReadToEnd(readEnd.Get(), got));
  writer.join();
  EXPECT_EQ(got, sent);
}

TEST(PosixFile, FailuresAreResultsNotExceptions) {
  EXPECT_FALSE(Posix::Open("/nonexistent/folder/file", O_RDONLY).Valid());
  size_t got = 99;
  char c;
  EXPECT_FALSE(Posix::ReadAll(-1, &c, 1, got));
  EXPECT_FALSE(Posix::WriteAll(-1, "x", 1));
}

TEST(PosixFile, StatusTellsARegularFileItsSizeAndModeFromAFolder) {
  char folderName[] = "/tmp/posixfile-XXXXXX";
  ASSERT_NE(::mkdtemp(folderName), nullptr);
  const std::string folder = folderName;
  std::string path = folder + "/f-XXXXXX";
  // CreateUniqueFile replaces the XXXXXX in path with the name it made, as the next check shows.
  Posix::UniqueFd file = Posix::CreateUniqueFile(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(path.find("XXXXXX"), std::string::npos);
  EXPECT_TRUE(::fcntl(file.Get(), F_GETFD) & FD_CLOEXEC);
  ASSERT_TRUE(Posix::WriteAll(file.Get(), "hello", 5));

  Posix::FileStatus status;
  ASSERT_TRUE(Posix::Status(file.Get(), status));
  EXPECT_TRUE(status.regular);
  EXPECT_EQ(status.size, 5);
  EXPECT_EQ(status.permissions, 0600u);  // a new unique file is the owner's alone
  EXPECT_EQ(status.owner, ::geteuid());

  Posix::UniqueFd dir = Posix::Open(folder, O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(Posix::Status(dir.Get(), status));
  EXPECT_FALSE(status.regular);
  EXPECT_TRUE(Posix::SyncFolder(folder));
  EXPECT_FALSE(Posix::SyncFolder(folder + "/missing"));
  EXPECT_FALSE(Posix::Status(-1, status));

  ::unlink(path.c_str());
  ::rmdir(folder.c_str());
}

TEST(PosixFile, IsExecutableFileWantsARegularFileWeMayRun) {
  EXPECT_TRUE(Posix::IsExecutableFile("/bin/sh"));
  EXPECT_FALSE(Posix::IsExecutableFile("/bin"));       // a folder is searchable, not runnable
  std::string plain = "/tmp/posixfile-plain-XXXXXX";
  Posix::UniqueFd file = Posix::CreateUniqueFile(plain);  // mode 0600: no one may run it
  ASSERT_TRUE(file);
  EXPECT_FALSE(Posix::IsExecutableFile(plain));
  ::fchmod(file.Get(), 0700);
  EXPECT_TRUE(Posix::IsExecutableFile(plain));
  ::unlink(plain.c_str());
  EXPECT_FALSE(Posix::IsExecutableFile("/nonexistent/sh"));
}

TEST(PosixFile, SingleNamesAreOneItemOfAFolder) {
  for (const std::string name : {"a", ".hidden", "..a", "a b", "Data#1"}) EXPECT_TRUE(Posix::IsSingleName(name)) << name;
  // Built with its length, since the literal would end at the embedded NUL.
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b", "/", "a/", std::string("a\0b", 3)})
    EXPECT_FALSE(Posix::IsSingleName(name)) << name;
}
