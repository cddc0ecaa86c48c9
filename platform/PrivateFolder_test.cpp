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
#include <iterator>
#include <optional>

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

// The cache folder someone else made first, a link, or a folder others may write: the private
// folders cannot be had (as for a taken name) and nothing is written there. The user's own cache
// folder that others may only read is used.
TEST(PrivateFolder, ACacheFolderThatIsNotTheUsersOwnIsRefused) {
  enum class Cache { kOtherUsersOpenFolder, kLinkToUsersFolder, kGroupWritable, kUsersReadable };
  struct Case {
    const char* name;
    Cache cache;
    bool used;
  };
  const Case cases[] = {
      {"another user's 0777 folder", Cache::kOtherUsersOpenFolder, false},
      {"a link to a folder of the user's", Cache::kLinkToUsersFolder, false},
      {"a group-writable folder of the user's", Cache::kGroupWritable, false},
      {"the user's own 0755 folder", Cache::kUsersReadable, true},
  };
  for (const bool viaXdg : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (viaXdg ? " as $XDG_CACHE_HOME" : " as ~/.cache"));
      UserSandbox s;
      const std::string cache = viaXdg ? s.t / "xdg-cache" : s.t / "home/.cache";
      const std::string elsewhere = s.t / "elsewhere";
      fs::create_directories(elsewhere);
      ::chmod(elsewhere.c_str(), 0700);
      switch (c.cache) {
        case Cache::kOtherUsersOpenFolder:
          fs::create_directories(cache);
          ::chmod(cache.c_str(), 0777);
          if (::chown(cache.c_str(), 65534, 65534) != 0) continue;  // needs the right to give folders away
          break;
        case Cache::kLinkToUsersFolder:
          fs::create_directory_symlink(elsewhere, cache);
          break;
        case Cache::kGroupWritable:
          fs::create_directories(cache);
          ::chmod(cache.c_str(), 0770);
          break;
        case Cache::kUsersReadable:
          fs::create_directories(cache);
          ::chmod(cache.c_str(), 0755);
          break;
      }
      std::optional<ScopedEnv> xdg;
      if (viaXdg) xdg.emplace("XDG_CACHE_HOME", cache);

      EXPECT_EQ(SpecialFolder::Temporary().has_value(), c.used);
      EXPECT_EQ(Clipboard::PasteboardPath().has_value(), c.used);
      EXPECT_EQ(Clipboard().SetText("secret"), c.used);
      EXPECT_EQ(Clipboard().Text(), c.used ? "secret" : "");
      if (c.used) {
        EXPECT_EQ(TempFolder::ReadFile(cache + "/nerethix/pasteboard/pasteboard"), "secret");
      } else {
        EXPECT_TRUE(fs::is_empty(cache)) << "something was written into the cache folder";
      }
      EXPECT_TRUE(fs::is_empty(elsewhere)) << "something was written through the link";
    }
  }
}

// The pasteboard folder swapped for a link to a folder outside once it was checked: the write goes
// to the folder that was checked, the read reads from it, and nothing outside is written or read.
TEST(PrivateFolder, PasteboardFolderSwappedForALinkAfterTheCheckIsNotFollowed) {
  for (const bool writing : {true, false}) {
    SCOPED_TRACE(writing ? "write" : "read");
    UserSandbox s;
    const std::string folder = s.t / "home/.cache/nerethix/pasteboard";
    const std::string moved = s.t / "home/.cache/nerethix/moved";
    const std::string outside = s.t / "outside";
    ASSERT_TRUE(Clipboard().SetText("the user's own"));
    fs::create_directories(outside);
    TempFolder::WriteFile(outside + "/pasteboard", "planted");
    bool swapped = false;
    PrivateFolder::ScopedObserver swap([&](const std::string& path) {
      if (path != folder || swapped) return;
      fs::rename(folder, moved);
      fs::create_directory_symlink(outside, folder);
      swapped = true;
    });
    if (writing) {
      EXPECT_TRUE(Clipboard().SetText("handed over"));
      EXPECT_EQ(TempFolder::ReadFile(moved + "/pasteboard"), "handed over");
    } else {
      EXPECT_EQ(Clipboard().Text(), "the user's own");
    }
    ASSERT_TRUE(swapped);
    EXPECT_EQ(TempFolder::ReadFile(outside + "/pasteboard"), "planted");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  }
}
