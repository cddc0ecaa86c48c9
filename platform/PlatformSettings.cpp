/*
 * Holds process-wide settings read from environment variables on first use, with setters that
 * override them and Reset, which rereads the environment. Most settings live in one function-local
 * State built on its first call and read and written without synchronisation. The two HTTP byte
 * limits are separate atomics so that worker threads may read them while the main thread changes
 * them.
 */
#include "PlatformSettings.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace {

struct State {
  std::string root;
  std::optional<int64_t> major, minor, ram;
  std::string volumeName;
};

std::optional<int64_t> MachineMemoryMegabytes() {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || size <= 0) return std::nullopt;
  // The multiplication happens in 64 bits before the division: 4,194,304 pages of 4096 bytes give
  // 16384 megabytes.
  return static_cast<int64_t>(pages) * size / (1024 * 1024);
}

State FromEnvironment() {
  State s;
  const char* root = std::getenv("NERETHIX_ROOT");
  s.root = (root && *root) ? root : "/";
  std::string version = "14.0";
  if (const char* v = std::getenv("NERETHIX_MACOS_VERSION"); v && *v) version = v;
  auto dot = version.find('.');
  // atoll reads leading digits only: "14.2" gives major 14 and minor 2, "15" gives minor 0, and
  // text without digits gives 0.
  s.major = std::atoll(version.substr(0, dot).c_str());
  s.minor = dot == std::string::npos ? 0 : std::atoll(version.substr(dot + 1).c_str());
  if (const char* r = std::getenv("NERETHIX_RAM_MB"); r && *r)
    s.ram = std::atoll(r);
  else
    s.ram = MachineMemoryMegabytes();
  const char* volume = std::getenv("NERETHIX_VOLUME_NAME");
  s.volumeName = (volume && *volume) ? volume : "Macintosh HD";
  return s;
}

constexpr int64_t kDefaultHttpMaxAnswer = int64_t(2) << 30;
constexpr int64_t kDefaultHttpMaxDownload = int64_t(16) << 30;

int64_t BytesFromEnvironment(const char* name, int64_t fallback) {
  const char* v = std::getenv(name);
  // Unset, empty, zero, negative or non-numeric values all fall back to the default.
  long long n = (v && *v) ? std::atoll(v) : 0;
  return n > 0 ? n : fallback;
}

int64_t HttpMaxAnswerFromEnvironment() {
  return BytesFromEnvironment("NERETHIX_HTTP_MAX_ANSWER_BYTES", kDefaultHttpMaxAnswer);
}
int64_t HttpMaxDownloadFromEnvironment() {
  return BytesFromEnvironment("NERETHIX_HTTP_MAX_DOWNLOAD_BYTES", kDefaultHttpMaxDownload);
}

// Read by the HTTP workers, so kept apart from the main thread's state.
std::atomic<int64_t>& HttpMaxAnswer() {
  // A function-local static is initialised exactly once, and thread-safely, on its first call, so
  // a worker's first read sees the environment's value.
  static std::atomic<int64_t> bytes{HttpMaxAnswerFromEnvironment()};
  return bytes;
}
std::atomic<int64_t>& HttpMaxDownload() {
  static std::atomic<int64_t> bytes{HttpMaxDownloadFromEnvironment()};
  return bytes;
}

State& Current() {
  static State s = FromEnvironment();
  return s;
}

}  // namespace

namespace PlatformSettings {

std::string Root() { return Current().root; }
// An empty root is stored as "/", the same as the environment default.
void SetRoot(const std::string& root) { Current().root = root.empty() ? "/" : root; }

std::optional<int64_t> SystemMajor() { return Current().major; }
std::optional<int64_t> SystemMinor() { return Current().minor; }
void SetSystemVersion(std::optional<int64_t> major, std::optional<int64_t> minor) {
  Current().major = major;
  Current().minor = minor;
}

std::optional<int64_t> MemoryMegabytes() { return Current().ram; }
void SetMemoryMegabytes(std::optional<int64_t> mb) { Current().ram = mb; }

std::string StartupVolumeName() { return Current().volumeName; }
void SetStartupVolumeName(const std::string& name) { Current().volumeName = name; }

int64_t HttpMaxAnswerBytes() { return HttpMaxAnswer().load(); }
// A limit of 0 or less restores the built-in default, not the environment's value.
void SetHttpMaxAnswerBytes(int64_t bytes) { HttpMaxAnswer() = bytes > 0 ? bytes : kDefaultHttpMaxAnswer; }

int64_t HttpMaxDownloadBytes() { return HttpMaxDownload().load(); }
void SetHttpMaxDownloadBytes(int64_t bytes) { HttpMaxDownload() = bytes > 0 ? bytes : kDefaultHttpMaxDownload; }

void Reset() {
  // The statics are reassigned in place, so references already handed out by these functions see
  // the new values.
  Current() = FromEnvironment();
  HttpMaxAnswer() = HttpMaxAnswerFromEnvironment();
  HttpMaxDownload() = HttpMaxDownloadFromEnvironment();
}

}  // namespace PlatformSettings
