/*
 * Checks that the special folders follow the root set for the test and that the temporary folder
 * is refused unless only the user can enter it; each test resets the root before it ends.
 */
#include "PlatformSettings.h"
#include "SpecialFolder.h"
#include "TempFolder.h"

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
  // rfind from position 0 finds the root only as a prefix, so this holds just when the folder lies
  // under the root.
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
  // Writing the file makes the folder first, so the chmod below finds it.
  TempFolder::WriteFile(shared + "/planted", "x");
  ::chmod(shared.c_str(), 0777);
  EXPECT_FALSE(SpecialFolder::Temporary());
  PlatformSettings::Reset();
}
