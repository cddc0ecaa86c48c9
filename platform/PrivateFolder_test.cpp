#include "Clipboard.h"
#include "PlatformSettings.h"
#include "PrivateFolder.h"
#include "SpecialFolder.h"
#include "ScopedEnv.h"
#include "TakenName.h"
#include "TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace fs = std::filesystem;

namespace {

// The platform root at "/" and the user's folders in a sandbox, as on a shared machine.
struct UserSandbox {
  TempFolder t;
  ScopedEnv home{"HOME", t / "home"};
  ScopedEnv cache{"XDG_CACHE_HOME", std::nullopt};
  ScopedEnv runtime{"XDG_RUNTIME_DIR", std::nullopt};
  ScopedEnv tmpdir{"TMPDIR", t / "shared-tmp"};
  UserSandbox() {
    fs::create_directories(t / "home");
    fs::create_directories(t / "shared-tmp");
    PlatformSettings::SetRoot("/");
  }
  ~UserSandbox() { PlatformSettings::Reset(); }
};

}  // namespace

TEST(PrivateFolder, IsMadePrivateAndFoundAgain) {
  TempFolder t;
  auto made = PrivateFolder::Ensure(t.Path() + "/", "mine");
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, t / "mine");
  EXPECT_EQ(TempFolder::Mode(*made), 0700u);
  TempFolder::WriteFile(*made + "/kept", "x");
  EXPECT_EQ(PrivateFolder::Ensure(t.Path(), "mine"), made);
  EXPECT_EQ(TempFolder::ReadFile(*made + "/kept"), "x");
  EXPECT_FALSE(PrivateFolder::Ensure(t.Path(), ".."));
  EXPECT_FALSE(PrivateFolder::Ensure(t.Path(), "a/b"));
  EXPECT_FALSE(PrivateFolder::Ensure("relative", "mine"));
}

TEST(PrivateFolder, ANameTakenFirstIsRefusedAndLeftAsItIs) {
  for (const auto& c : AllTakers()) {
    SCOPED_TRACE(c.name);
    TempFolder t;
    if (!TakeName(t / "taken", c.taker, t / "sentinel")) continue;
    EXPECT_FALSE(PrivateFolder::Ensure(t.Path(), "taken"));
    EXPECT_TRUE(StillTaken(t / "taken", c.taker, t / "sentinel"));
  }
}

TEST(PrivateFolder, UserCacheIsXdgCacheHomeElseDotCacheInHome) {
  UserSandbox s;
  auto tmp = SpecialFolder::Temporary();
  ASSERT_TRUE(tmp);
  EXPECT_EQ(tmp->NativePath(), s.t / "home/.cache/nerethix/tmp");
  EXPECT_EQ(TempFolder::Mode(s.t / "home/.cache"), 0700u);  // made as the XDG folders are
  EXPECT_EQ(TempFolder::Mode(s.t / "home/.cache/nerethix"), 0700u);
  EXPECT_EQ(TempFolder::Mode(tmp->NativePath()), 0700u);
  EXPECT_EQ(Clipboard::PasteboardPath(), s.t / "home/.cache/nerethix/pasteboard/pasteboard");
  EXPECT_TRUE(fs::is_empty(s.t / "shared-tmp"));  // nothing in the shared temporary folder any more

  ScopedEnv cache("XDG_CACHE_HOME", s.t / "xdg-cache/");
  EXPECT_EQ(SpecialFolder::Temporary()->NativePath(), s.t / "xdg-cache/nerethix/tmp");
  ASSERT_TRUE(Clipboard().SetText("handed over"));
  EXPECT_EQ(TempFolder::ReadFile(s.t / "xdg-cache/nerethix/pasteboard/pasteboard"), "handed over");
}

TEST(PrivateFolder, PasteboardUsesAPrivateRuntimeFolderOnly) {
  UserSandbox s;
  fs::create_directories(s.t / "run");
  ::chmod((s.t / "run").c_str(), 0700);
  {
    ScopedEnv runtime("XDG_RUNTIME_DIR", s.t / "run");
    EXPECT_EQ(Clipboard::PasteboardPath(),
              s.t / ("run/nerethix-pasteboard-" + std::to_string(::getuid()) + "/pasteboard"));
  }
  ::chmod((s.t / "run").c_str(), 0777);
  ScopedEnv runtime("XDG_RUNTIME_DIR", s.t / "run");
  EXPECT_EQ(Clipboard::PasteboardPath(), s.t / "home/.cache/nerethix/pasteboard/pasteboard");
}

// Each private folder, with its place in the user's cache taken first: refused, nothing written
// through it, and the clipboard and temporary folder report that they cannot be had.
TEST(PrivateFolder, TakenPlacesInTheCacheAreRefused) {
  struct Place {
    const char* name;
    const char* rel;  // below the sandbox's home
  };
  const Place places[] = {
      {"project folder", "home/.cache/nerethix"},
      {"temporary folder", "home/.cache/nerethix/tmp"},
      {"pasteboard folder", "home/.cache/nerethix/pasteboard"},
  };
  for (const auto& place : places) {
    for (const auto& c : AllTakers()) {
      SCOPED_TRACE(std::string(place.name) + " / " + c.name);
      UserSandbox s;
      const std::string path = s.t / place.rel;
      // The project folder is the user's own when one of its children is taken.
      if (std::string(place.rel) != "home/.cache/nerethix") {
        ASSERT_TRUE(PrivateFolder::InUserCache("other"));
      }
      if (!TakeName(path, c.taker, s.t / "sentinel")) continue;
      const bool temporaryTaken = std::string(place.name) != "pasteboard folder";
      const bool pasteboardTaken = std::string(place.name) != "temporary folder";
      EXPECT_EQ(SpecialFolder::Temporary().has_value(), !temporaryTaken);
      EXPECT_EQ(Clipboard::PasteboardPath().has_value(), !pasteboardTaken);
      EXPECT_EQ(Clipboard().SetText("secret"), !pasteboardTaken);
      if (pasteboardTaken) {
        EXPECT_EQ(Clipboard().Text(), "");
      }
      EXPECT_TRUE(StillTaken(path, c.taker, s.t / "sentinel"));
    }
  }
}
