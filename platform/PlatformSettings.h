#pragma once
// Settings of the platform stand-in. Each starts from an environment variable with the NERETHIX_
// prefix (read once, on first use) and can be changed by tests. The installer code reads none of them.

#include <cstdint>
#include <optional>
#include <string>

namespace PlatformSettings {

// The folder that stands for the startup volume's root: "/" unless NERETHIX_ROOT names another.
std::string Root();
void SetRoot(const std::string& root);

// The macOS version the platform presents (NERETHIX_MACOS_VERSION, default "14.0"); none = unsupplied.
std::optional<int64_t> SystemMajor();
std::optional<int64_t> SystemMinor();
void SetSystemVersion(std::optional<int64_t> major, std::optional<int64_t> minor);

// Physical memory in megabytes (NERETHIX_RAM_MB, default the machine's); none = unsupplied.
std::optional<int64_t> MemoryMegabytes();
void SetMemoryMegabytes(std::optional<int64_t> mb);

// The name of the startup volume (the root's volume): NERETHIX_VOLUME_NAME, default "Macintosh HD".
std::string StartupVolumeName();
void SetStartupVolumeName(const std::string& name);

// The largest HTTP answer body the socket holds in memory, in bytes (NERETHIX_HTTP_MAX_ANSWER_BYTES,
// default 2 GiB; file mode has its own cap below); a longer answer fails as an error instead of
// filling memory. Safe to read from any thread.
int64_t HttpMaxAnswerBytes();
void SetHttpMaxAnswerBytes(int64_t bytes);

// The largest HTTP answer body the socket writes to a file, in bytes (NERETHIX_HTTP_MAX_DOWNLOAD_BYTES,
// default 16 GiB); a longer one fails as an error, so an endless body cannot fill the disk. Safe to
// read from any thread.
int64_t HttpMaxDownloadBytes();
void SetHttpMaxDownloadBytes(int64_t bytes);

// Restores every setting to what the environment says.
void Reset();

}  // namespace PlatformSettings
