/*
 * Tests the ViewConst path routines case by case on plain strings, including UTF-8 names.
 * MyAbsolutePath is checked on a temporary folder. GetApplicationFolder and CocoaToCarbonPath run
 * under PlatformSettings overrides, and DirectoryPathExtract writes its debug trail to a
 * redirected Desktop log. Tests that change settings restore them before finishing.
 */
#include "GlobalsNyPaths.h"
#include "PlatformSettings.h"
#include "SpecialFolder.h"
#include "TempFolder.h"
#include "ViewConstGlobals.h"
#include "ViewConstPaths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>

using namespace ViewConst;

// The extension is looked for only in the last component, so a dot in a folder name never counts,
// and a leading dot makes the whole name the extension.
TEST(ViewConstPaths, ExtractPathNameAndExtension) {
  struct Case { std::string path, dir, name, ext; };
  const Case cases[] = {
      {"", "", "", ""},
      {"/a/b/c.txt", "/a/b/", "c.txt", ".txt"},
      {"/a/b/", "/a/b/", "", ""},
      {"/a.b/c", "/a.b/", "c", ""},               // a dot in a folder name is no extension
      {"/a.b/", "/a.b/", "", ""},
      {"x.tar.gz", "", "x.tar.gz", ".gz"},
      {"/d/name.", "/d/", "name.", "."},
      {"/d/.profile", "/d/", ".profile", ".profile"},
      {".", "", ".", "."},
      {"/", "/", "", ""},
      {"plain", "", "plain", ""},
      {"/\xC3\xA9t\xC3\xA9/f\xC3\xA9.app", "/\xC3\xA9t\xC3\xA9/", "f\xC3\xA9.app", ".app"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractFilePath(c.path), c.dir) << c.path;
    EXPECT_EQ(ExtractFileName(c.path), c.name) << c.path;
    EXPECT_EQ(ExtractFileExt(c.path), c.ext) << c.path;
  }
}

// Replaces from the last dot of the name, or appends when there is none; ext is used verbatim.
TEST(ViewConstPaths, ChangeFileExt) {
  struct Case { std::string path, ext, result; };
  const Case cases[] = {
      {"/d/a.txt", ".zip", "/d/a.zip"},
      {"/d.x/a", ".zip", "/d.x/a.zip"},
      {"/d/a.tar.gz", ".zip", "/d/a.tar.zip"},
      {"/d/a.txt", ".", "/d/a."},
      {"/d/a", ".", "/d/a."},
      {"/d/a.txt", "", "/d/a"},
      {"", ".zip", ".zip"},
      {"/d/", ".zip", "/d/.zip"},
      {"/d/a.txt", "zip", "/d/azip"},             // the caller brings the dot
  };
  for (const auto& c : cases) EXPECT_EQ(ChangeFileExt(c.path, c.ext), c.result) << c.path << " " << c.ext;
}

// After the file name is dropped, one .app parent (any case) is skipped, so /a/X.app/f gives /a; a
// bundle directly under the root gives an empty string.
TEST(ViewConstPaths, MyExtractFilePathSkipsOneBundle) {
  struct Case { std::string path, result; };
  const Case cases[] = {
      {"/a/b/c.txt", "/a/b"},
      {"/a/X.app/f", "/a"},
      {"/a/X.APP/f", "/a"},
      {"/a/X.app/Contents/f", "/a/X.app/Contents"},
      {"/a/Y.app/X.app/f", "/a/Y.app"},             // only one bundle level is skipped
      {"/a/b/", "/a/b"},
      {"/x", ""},
      {"x", ""},
      {"", ""},
      {"/X.app/f", ""},
      {"/\xC3\xA9/f", "/\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(MyExtractFilePath(c.path), c.result) << c.path;
}

TEST(ViewConstPaths, DropTrailingPathSeparatorRemovesOneSlash) {
  struct Case { std::string path, result; };
  // Only one slash goes, so the root path becomes empty.
  const Case cases[] = {{"/a/b/", "/a/b"}, {"/a/b//", "/a/b/"}, {"/", ""}, {"", ""}, {"/a", "/a"}};
  for (const auto& c : cases) {
    std::string p = c.path;
    DropTrailingPathSeparator(p);
    EXPECT_EQ(p, c.result) << c.path;
  }
}

TEST(ViewConstPaths, DirectoryPathExtractWalksTheLevels) {
  struct Case { std::string path; int64_t n; std::string result; };
  // Level 1 is the text before the first slash, empty for an absolute path. One more than the
  // slash count gives the whole path, and any other level gives an empty string.
  const Case cases[] = {
      {"/u/b/x", 1, ""},     {"/u/b/x", 2, "/u"},     {"/u/b/x", 3, "/u/b"},
      {"/u/b/x", 4, "/u/b/x"}, {"/u/b/x", 5, ""},     {"/u/b/x", 50, ""},
      {"/u/b/x", 0, ""},     {"/u/b/x", -1, ""},      {"", 1, ""},
      {"abc", 1, "abc"},     {"/u/b/", 3, "/u/b"},    {"/u/b/", 4, "/u/b/"}, {"/u/b/", 5, ""},
      {"/\xC3\xA9/\xC3\xA8/z", 3, "/\xC3\xA9/\xC3\xA8"},
  };
  for (const auto& c : cases) EXPECT_EQ(DirectoryPathExtract(c.path, c.n), c.result) << c.path << " " << c.n;
}

TEST(ViewConstPaths, DirectoryPathExtractReportsItsSteps) {
  TempFolder desktop;
  std::optional<std::string> saved;
  if (const char* d = std::getenv("XDG_DESKTOP_DIR")) saved = d;
  ::setenv("XDG_DESKTOP_DIR", desktop.Path().c_str(), 1);
  gDebugConsole = true;
  // Walking /u/b to level 2 passes two slashes, so DPE2 is logged twice between the fixed DPE0,
  // DPE1 and the closing DPE3.
  DirectoryPathExtract("/u/b", 2);
  // Restored before the checks, so nothing later sees logging on or the temporary Desktop.
  gDebugConsole = false;
  if (saved)
    ::setenv("XDG_DESKTOP_DIR", saved->c_str(), 1);
  else
    ::unsetenv("XDG_DESKTOP_DIR");
  EXPECT_EQ(TempFolder::ReadFile(desktop / "nerethixrt.log"), "DPE0\nDPE1\nDPE2\nDPE2\nDPE3\n");
  EXPECT_EQ(gDebugStr, "DPE3");
}

TEST(ViewConstPaths, MyAbsolutePathAddsOneSlashToFolders) {
  TempFolder tmp;
  TempFolder::WriteFile(tmp / "f.txt", "x");
  EXPECT_EQ(MyAbsolutePath(std::nullopt), "");
  // A folder gains exactly one trailing slash, whether or not its path had one. Files and missing
  // items keep their path, since a missing item is not a directory.
  EXPECT_EQ(MyAbsolutePath(FolderItem(tmp.Path())), tmp.Path() + "/");
  EXPECT_EQ(MyAbsolutePath(FolderItem(tmp.Path() + "/")), tmp.Path() + "/");
  EXPECT_EQ(MyAbsolutePath(FolderItem(tmp / "f.txt")), tmp / "f.txt");
  EXPECT_EQ(MyAbsolutePath(FolderItem(tmp / "missing")), tmp / "missing");
}

// Only a path beginning with "/" yields an item. A leading space, or an empty or relative path,
// yields none, and the item need not exist.
TEST(ViewConstPaths, MyGetFolderItemNeedsAnAbsolutePath) {
  EXPECT_FALSE(GlobalsNy::MyGetFolderItem(""));
  EXPECT_FALSE(GlobalsNy::MyGetFolderItem("Data2"));
  EXPECT_FALSE(GlobalsNy::MyGetFolderItem(" /tmp/x"));
  EXPECT_FALSE(GlobalsNy::MyGetFolderItem("./x"));
  const auto item = GlobalsNy::MyGetFolderItem("/no/such/item");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->NativePath(), "/no/such/item");
  EXPECT_FALSE(item->Exists());
}

TEST(ViewConstPaths, GetApplicationFolderIsUnderThePlatformRoot) {
  TempFolder root;
  // Applications sits directly under the configured root, with or without a trailing slash, and
  // agrees with SpecialFolder::Applications.
  PlatformSettings::SetRoot(root.Path());
  EXPECT_EQ(GetApplicationFolder().NativePath(), root / "Applications");
  EXPECT_EQ(GetApplicationFolder().NativePath(), SpecialFolder::Applications().NativePath());
  PlatformSettings::SetRoot(root.Path() + "/");
  EXPECT_EQ(GetApplicationFolder().NativePath(), root / "Applications");
  PlatformSettings::SetRoot("/");
  EXPECT_EQ(GetApplicationFolder().NativePath(), "/Applications");
  PlatformSettings::Reset();
}

TEST(ViewConstPaths, CocoaToCarbonPath) {
  PlatformSettings::SetStartupVolumeName("Macintosh HD");
  struct Case { std::string path, result; };
  // A /Volumes name maps to that volume's colon path, except the startup volume, compared ignoring
  // case, which is treated like the root. A relative path is returned unchanged, and a character
  // outside MacRoman becomes "?".
  const Case cases[] = {
      {"", ""},
      {"/x/y", "Macintosh HD:x:y"},
      {"/", "Macintosh HD:"},
      {"/Volumes/Data/a/b", "Data:a:b"},
      {"/volumes/Data/a/b", "Data:a:b"},
      {"/Volumes/Data", "Data"},                         // a volume alone stays as it is
      {"/Volumes/", ""},
      {"/Volumes//a", "Macintosh HD:a"},
      {"/Volumes/Macintosh HD/x/y", "Macintosh HD:x:y"},  // the startup volume: as if from the root
      {"/Volumes/macintosh hd/x", "Macintosh HD:x"},
      {"relative/path", "relative/path"},
      {"/caf\xC3\xA9/\xE4\xB8\xAD", "Macintosh HD:caf\xC3\xA9:?"},  // MacRoman round trip
  };
  for (const auto& c : cases) EXPECT_EQ(CocoaToCarbonPath(c.path), c.result) << c.path;
  // With another startup name, Macintosh HD under /Volumes is an ordinary volume.
  PlatformSettings::SetStartupVolumeName("Boot");
  EXPECT_EQ(CocoaToCarbonPath("/x"), "Boot:x");
  EXPECT_EQ(CocoaToCarbonPath("/Volumes/Macintosh HD/x"), "Macintosh HD:x");
  PlatformSettings::Reset();
}

TEST(ViewConstPaths, GetPathSeparator) { EXPECT_EQ(GetPathSeparator(), "/"); }
