#include "Clipboard.h"

#include "PlatformSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// A folder we own, that is not a link and that nobody else can enter.
bool IsPrivateFolder(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

std::string Base() {
  std::string root = PlatformSettings::Root();
  if (root != "/") {
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::string tmp = root + "/tmp";
    ::mkdir(tmp.c_str(), 0755);
    return tmp;
  }
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run == '/' && IsPrivateFolder(run))
    return run;
  return "/tmp";
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<std::string> Clipboard::PasteboardPath() {
  std::string folder = Base() + "/nerethix-pasteboard-" + std::to_string(::getuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (!IsPrivateFolder(folder)) return std::nullopt;
  return folder + "/pasteboard";
}

std::string Clipboard::Text() const {
  auto path = PasteboardPath();
  if (!path) return "";
  int fd = ::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

bool Clipboard::SetText(const std::string& text) {
  auto path = PasteboardPath();
  if (!path) return false;
  // Readers see either the old text or the new one, never a half-written file.
  std::string tmp = *path + ".XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, text);
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(tmp.c_str(), path->c_str()) == 0) return true;
  ::unlink(tmp.c_str());
  return false;
}
