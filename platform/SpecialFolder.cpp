#include "SpecialFolder.h"

#include "PlatformSettings.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// A folder we own, that is not a link and that nobody else can enter.
bool IsPrivateFolder(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

namespace SpecialFolder {

FolderItem System() { return FolderItem(UnderRoot("System")); }
FolderItem Applications() { return FolderItem(UnderRoot("Applications")); }
FolderItem Volumes() { return FolderItem(UnderRoot("Volumes")); }

std::optional<FolderItem> Temporary() {
  std::string base;
  if (PlatformSettings::Root() != "/") {
    base = UnderRoot("tmp");
    ::mkdir(base.c_str(), 0755);
  } else if (const char* t = std::getenv("TMPDIR"); t && *t == '/') {
    base = t;
  } else {
    base = "/tmp";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string path = base + "/nerethix-" + std::to_string(::getuid());
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (!IsPrivateFolder(path)) return std::nullopt;
  return FolderItem(path);
}

FolderItem Desktop() {
  if (const char* d = std::getenv("XDG_DESKTOP_DIR"); d && *d == '/') return FolderItem(d);
  return FolderItem(Home() + "/Desktop");
}

FolderItem UserHome() { return FolderItem(Home()); }

}  // namespace SpecialFolder
