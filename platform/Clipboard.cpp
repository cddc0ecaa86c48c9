#include "Clipboard.h"

#include "PlatformSettings.h"
#include "PosixFile.h"
#include "PrivateFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

std::string PasteboardFolderName() { return "nerethix-pasteboard-" + std::to_string(::getuid()); }

std::optional<std::string> PasteboardFolder() {
  std::string root = PlatformSettings::Root();
  if (root != "/") {
    // A sandbox root is the test's or the demo's own folder.
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    const std::string tmp = root + "/tmp";
    ::mkdir(tmp.c_str(), 0755);
    return PrivateFolder::Ensure(tmp, PasteboardFolderName());
  }
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run == '/' && PrivateFolder::IsPrivate(run))
    return PrivateFolder::Ensure(run, PasteboardFolderName());
  // Not the shared /tmp, where anyone can take the name first.
  return PrivateFolder::InUserCache("pasteboard");
}

}  // namespace

std::optional<std::string> Clipboard::PasteboardPath() {
  auto folder = PasteboardFolder();
  if (!folder) return std::nullopt;
  return *folder + "/pasteboard";
}

std::string Clipboard::Text() const {
  auto path = PasteboardPath();
  if (!path) return "";
  Posix::UniqueFd fd = Posix::Open(*path, O_RDONLY | O_NOFOLLOW);
  std::string text;
  if (!fd || !Posix::ReadToEnd(fd.Get(), text)) return "";
  return text;
}

bool Clipboard::SetText(const std::string& text) {
  auto path = PasteboardPath();
  if (!path) return false;
  // Readers see either the old text or the new one, never a half-written file.
  std::string tmp = *path + ".XXXXXX";
  Posix::UniqueFd fd = Posix::CreateUniqueFile(tmp);
  if (!fd) return false;
  bool ok = Posix::WriteAll(fd.Get(), text.data(), text.size());
  ok = fd.Close() && ok;
  if (ok && ::rename(tmp.c_str(), path->c_str()) == 0) return true;
  ::unlink(tmp.c_str());
  return false;
}
