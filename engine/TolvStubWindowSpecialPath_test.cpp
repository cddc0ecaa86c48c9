/*
 * Tests TolvStubWindow::SpecialPath against a table of paths. The fixture points the platform
 * root, the executable and HOME into a temporary folder, so the application path and the home
 * folder are known strings. Each case checks the rewritten path, the returned flag and the
 * clipboard text.
 */
#include "Clipboard.h"
#include "ExecutableFile.h"
#include "PlatformSettings.h"
#include "TempFolder.h"
#include "TolvStubWindow.h"

#include <gtest/gtest.h>

#include <optional>
#include <cstdlib>

namespace {

class SpecialPathTest : public ::testing::Test {
protected:
  TempFolder t;
  std::string app, home, oldHome;
  std::optional<ExecutableFile::ScopedOverride> exe;
  void SetUp() override {
    PlatformSettings::SetRoot(t.Path());
    app = t / "Media/";
    home = t / "home";
    exe.emplace(app + "Setup.app/Contents/MacOS/Setup");
    if (const char* h = std::getenv("HOME")) oldHome = h;
    ::setenv("HOME", home.c_str(), 1);
    Clipboard().SetText("before");
  }
  void TearDown() override {
    ::setenv("HOME", oldHome.c_str(), 1);
    PlatformSettings::Reset();
  }
};

struct Case {
  const char* path;
  const char* expectedPath;  // "@" stands for the app folder, "~" for the home folder
  const char* expectedClip;  // nullptr: the clipboard is left as it was
};

std::string Expand(const std::string& s, const std::string& app, const std::string& home) {
  if (s.rfind("@", 0) == 0) return app + s.substr(1);
  if (s.rfind("~", 0) == 0) return home + s.substr(1);
  return s;
}

}  // namespace

TEST_F(SpecialPathTest, RewritesThePrefixesInOrderAndLeavesTheLastTextOnTheClipboard) {
  // Cases with two prefixes show the fixed order of the checks. "FixedPath/SetupFolder/x" becomes
  // "SetupFolder/x", which the later SetupFolder check turns into app + "x".
  // "FixedPath/InstallFolder/x" keeps its InstallFolder because that check has already run.
  const Case cases[] = {
      {"Tool.app", "Tool.app", nullptr},
      {"Library/UserAccount/x", "Library/UserAccount/x", nullptr},  // not at position 1
      {"UserAccount", "UserAccount", nullptr},                      // no "/"
      {"UserAccount/Library/x", "~/Library/x", "@Library/x"},
      {"useraccount/Library/x", "~/Library/x", "@Library/x"},
      {"InstallFolder/x", "MyApp/x", "@x"},
      {"FixedPath/Applications/Tool.app", "Applications/Tool.app", "@Applications/Tool.app"},
      {"FixedPath//opt/Tool", "/opt/Tool", "@/opt/Tool"},
      {"SetupFolder/Extra.app", "@Extra.app", "@Extra.app"},
      {"SETUPFOLDER/Extra.app", "@Extra.app", "@Extra.app"},
      {"SetupFolder/", "@", "@"},
      {"FixedPath/SetupFolder/x", "@x", "@x"},
      {"SetupFolder/UserAccount/x", "@UserAccount/x", "@UserAccount/x"},
      {"InstallFolder/FixedPath/x", "MyApp/FixedPath/x", "@FixedPath/x"},
      {"FixedPath/InstallFolder/x", "InstallFolder/x", "@InstallFolder/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Resetting before each case means "before" still on the clipboard shows that no prefix
    // matched.
    Clipboard().SetText("before");
    TolvStubWindow w;
    w.fTargetFolder = "MyApp";
    std::string path = c.path;
    bool matched = w.SpecialPath(path);
    // A case expects a match exactly when it names a clipboard text, since every matching prefix
    // also sets the clipboard.
    EXPECT_EQ(matched, c.expectedClip != nullptr);
    EXPECT_EQ(path, Expand(c.expectedPath, app, home));
    EXPECT_EQ(Clipboard().Text(), c.expectedClip ? Expand(c.expectedClip, app, home) : "before");
  }
}

TEST_F(SpecialPathTest, InstallFolderTakesTheChosenFolderOnceThereIsOne) {
  TolvStubWindow w;
  w.fTargetFolder = "/Applications/MyApp";
  std::string path = "InstallFolder/bin/run";
  EXPECT_TRUE(w.SpecialPath(path));
  EXPECT_EQ(path, "/Applications/MyApp/bin/run");
  // Even with a chosen folder, the clipboard takes the application path plus the rest, not the
  // target folder.
  EXPECT_EQ(Clipboard().Text(), app + "bin/run");
}
