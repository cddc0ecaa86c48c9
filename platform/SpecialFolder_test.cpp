#include "ExecutableFile.h"
#include "FakeClock.h"
#include "PlatformSettings.h"
#include "Random.h"
#include "SpecialFolder.h"
#include "TempFolder.h"
#include "Ticks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

TEST(SpecialFolder, FoldersLieUnderThePlatformRoot) {
  TempFolder t;
  PlatformSettings::SetRoot(t.Path());
  EXPECT_EQ(SpecialFolder::System().NativePath(), t / "System");
  EXPECT_EQ(SpecialFolder::Applications().NativePath(), t / "Applications");
  EXPECT_EQ(SpecialFolder::Volumes().NativePath(), t / "Volumes");
  auto tmp = SpecialFolder::Temporary();
  ASSERT_TRUE(tmp);
  EXPECT_EQ(tmp->NativePath().rfind(t.Path(), 0), 0u);
  struct stat st;
  ASSERT_EQ(::stat(tmp->NativePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
  PlatformSettings::Reset();
}

TEST(SpecialFolder, TemporaryRefusesAFolderOthersCanEnter) {
  TempFolder t;
  PlatformSettings::SetRoot(t.Path());
  std::string shared = t / ("tmp/nerethix-" + std::to_string(::getuid()));
  TempFolder::WriteFile(shared + "/planted", "x");
  ::chmod(shared.c_str(), 0777);
  EXPECT_FALSE(SpecialFolder::Temporary());
  PlatformSettings::Reset();
}

TEST(ExecutableFile, IsTheRunningProgramUnlessPointedElsewhere) {
  auto real = ExecutableFile::Get();
  ASSERT_TRUE(real);
  EXPECT_TRUE(real->Exists());
  EXPECT_NE(real->Name().find("platform_tests"), std::string::npos);
  {
    ExecutableFile::ScopedOverride pointed("/b/X.app/Contents/MacOS/X");
    EXPECT_EQ(ExecutableFile::Get()->NativePath(), "/b/X.app/Contents/MacOS/X");
    {
      ExecutableFile::ScopedOverride inner("/c/Y.app/Contents/MacOS/Y");
      EXPECT_EQ(ExecutableFile::Get()->NativePath(), "/c/Y.app/Contents/MacOS/Y");
    }
    EXPECT_EQ(ExecutableFile::Get()->NativePath(), "/b/X.app/Contents/MacOS/X");
  }
  EXPECT_EQ(ExecutableFile::Get()->NativePath(), real->NativePath());
}

TEST(Ticks, RealClockIsMonotonicAndFakeClockTakesOver) {
  int64_t a = Ticks();
  EXPECT_LE(a, Ticks());
  {
    FakeClock clock(60, 500);
    EXPECT_EQ(Ticks(), 500);
    EXPECT_EQ(Ticks(), 560);
  }
  EXPECT_GE(Ticks(), a);
}

TEST(Random, InRangeStaysWithinBounds) {
  Random r;
  for (int i = 0; i < 1000; ++i) {
    auto v = r.InRange(1000, 9999);
    ASSERT_GE(v, 1000);
    ASSERT_LE(v, 9999);
  }
  EXPECT_EQ(Random(7).InRange(1, 1000000), Random(7).InRange(1, 1000000));
}
