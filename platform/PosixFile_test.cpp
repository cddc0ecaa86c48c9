#include "PosixFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

TEST(PosixFile, UniqueFdClosesOnScopeEndAndNotAfterRelease) {
  int raw = -1;
  {
    Posix::UniqueFd fd = Posix::Open("/dev/null", O_RDONLY);
    ASSERT_TRUE(fd.Valid());
    raw = fd.Get();
  }
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);

  Posix::UniqueFd kept = Posix::Open("/dev/null", O_RDONLY);
  Posix::UniqueFd moved = std::move(kept);
  EXPECT_FALSE(kept.Valid());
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
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7);
  std::thread writer([&] {
    EXPECT_TRUE(Posix::WriteAll(writeEnd.Get(), sent.data(), sent.size()));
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
