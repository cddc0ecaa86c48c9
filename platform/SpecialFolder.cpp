#include "SpecialFolder.h"

#include "PlatformSettings.h"
#include "PrivateFolder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

std::string UnderRoot(const std::string& sub) {
  std::string root = PlatformSettings::Root();
  if (root.empty() || root.back() != '/') root += '/';
  return root + sub;
}

std::string Home() {
  if (const char* h = std::getenv("HOME"); h && *h == '/') return h;
  if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

}  // namespace

namespace SpecialFolder {

FolderItem System() { return FolderItem(UnderRoot("System")); }
FolderItem Applications() { return FolderItem(UnderRoot("Applications")); }
FolderItem Volumes() { return FolderItem(UnderRoot("Volumes")); }

// A private folder of this user's: under a sandbox root (the test's or the demo's own folder) in its
// "tmp" as "<sandboxName>-<uid>", else "nerethix/<cacheName>" in the user's cache folder.
std::optional<PrivateFolder::Held> OwnFolder(const std::string& sandboxName, const std::string& cacheName) {
  if (PlatformSettings::Root() != "/") {
    const std::string base = UnderRoot("tmp");
    ::mkdir(base.c_str(), 0755);
    return PrivateFolder::EnsureHeld(base, sandboxName + "-" + std::to_string(::getuid()));
  }
  return PrivateFolder::InUserCacheHeld(cacheName);
}

// Not the shared /tmp, where anyone can take the name first, nor the small runtime folder: a
// relaunch copies a whole installer bundle here.
std::optional<PrivateFolder::Held> TemporaryHeld() { return OwnFolder("nerethix", "tmp"); }

std::optional<PrivateFolder::Held> RunsHeld() { return OwnFolder("nerethix-runs", "runs"); }

std::optional<FolderItem> Temporary() {
  auto held = TemporaryHeld();
  if (!held) return std::nullopt;
  return FolderItem(held->Path());
}

FolderItem Desktop() {
  if (const char* d = std::getenv("XDG_DESKTOP_DIR"); d && *d == '/') return FolderItem(d);
  return FolderItem(Home() + "/Desktop");
}

FolderItem UserHome() { return FolderItem(Home()); }

}  // namespace SpecialFolder
