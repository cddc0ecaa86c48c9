/*
 * Checks that Get() names the running test binary by default, and that nested overrides take
 * effect and unwind in reverse order.
 */
#include "ExecutableFile.h"

#include <gtest/gtest.h>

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
      // The inner override hides the outer one only while it lives.
      EXPECT_EQ(ExecutableFile::Get()->NativePath(), "/c/Y.app/Contents/MacOS/Y");
    }
    EXPECT_EQ(ExecutableFile::Get()->NativePath(), "/b/X.app/Contents/MacOS/X");
  }
  // With both overrides gone, Get() reads /proc/self/exe again.
  EXPECT_EQ(ExecutableFile::Get()->NativePath(), real->NativePath());
}
