#include "Clipboard.h"

#include "PendingFile.h"
#include "PlatformSettings.h"
#include "PosixFile.h"
#include "PrivateFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

constexpr const char* kPasteboard = "pasteboard";

std::string PasteboardFolderName() { return "nerethix-pasteboard-" + std::to_string(::getuid()); }

std::optional<PrivateFolder::Held> PasteboardFolder() {
  std::string root = PlatformSettings::Root();
  if (root != "/") {
    // A sandbox root is the test's or the demo's own folder.
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    const std::string tmp = root + "/tmp";
    ::mkdir(tmp.c_str(), 0755);
    return PrivateFolder::EnsureHeld(tmp, PasteboardFolderName());
  }
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run == '/') {
    if (auto runtime = PrivateFolder::HoldPrivate(run)) return PrivateFolder::EnsureHeld(*runtime, PasteboardFolderName());
  }
  // Not the shared /tmp, where anyone can take the name first.
  return PrivateFolder::InUserCacheHeld("pasteboard");
}

}  // namespace

std::optional<std::string> Clipboard::PasteboardPath() {
  auto folder = PasteboardFolder();
  if (!folder) return std::nullopt;
  return folder->Path() + "/" + kPasteboard;
}

std::string Clipboard::Text() const {
  auto folder = PasteboardFolder();
  if (!folder) return "";
  // Only a file is read: a pipe or device at the name is opened without waiting and then left.
  Posix::UniqueFd fd = Posix::OpenAt(folder->Fd(), kPasteboard, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  Posix::FileStatus status;
  std::string text;
  if (!fd || !Posix::Status(fd.Get(), status) || !status.regular || !Posix::ReadToEnd(fd.Get(), text)) return "";
  return text;
}

bool Clipboard::SetText(const std::string& text) {
  auto folder = PasteboardFolder();
  if (!folder) return false;
  // Readers see either the old text or the new one, never a half-written file.
  return PendingFile::WriteWhole(folder->Fd(), kPasteboard, text, 0600) == 0;
}
