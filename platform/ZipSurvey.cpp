// A zip's own account of itself, read from its end record and central directory before the
// expansion: how many entries the reader must give and how many bytes they may write.
#include "ArchiveInternal.h"
#include "PosixFile.h"
#include "ZipRecords.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

namespace Archive {
namespace {

using Zip::Little;

bool ReadAt(int fd, void* buffer, size_t size, int64_t at, const Decode& decode) {
  size_t got = 0;
  if (at < 0 || !Posix::PreadAll(fd, buffer, size, at, got) || got != size) return false;
  if (decode && size > 0) decode(static_cast<char*>(buffer), size, at);
  return true;
}

// The end record within the last 64 KiB and 22 bytes (room for the longest comment): the last one
// whose comment ends exactly at the file's end, else the last one whose comment fits (bytes may
// follow it). False when there is none.
bool FindEnd(int fd, int64_t size, const Decode& decode, Survey& s) {
  const auto length = static_cast<size_t>(std::min<int64_t>(size, 0xFFFF + 22));
  std::vector<unsigned char> tail(length);
  if (length < 22 || !ReadAt(fd, tail.data(), length, size - static_cast<int64_t>(length), decode)) return false;
  size_t found = length;
  for (size_t i = length - 22 + 1; i-- > 0;) {
    if (std::memcmp(&tail[i], "PK\x05\x06", 4) != 0) continue;
    const size_t end = i + 22 + Little(&tail[i + 20], 2);
    if (end > length) continue;
    if (found == length) found = i;
    if (end == length) {
      found = i;
      break;
    }
  }
  if (found == length) return false;
  s.endFound = true;
  s.endAt = size - static_cast<int64_t>(length) + static_cast<int64_t>(found);
  std::memcpy(s.end, &tail[found], sizeof s.end);
  return true;
}

// The zip64 end record that the locator right before the end record points at, when both are there.
bool ReadZip64(int fd, const Decode& decode, Survey& s) {
  unsigned char locator[20];
  if (s.endAt < 20 || !ReadAt(fd, locator, sizeof locator, s.endAt - 20, decode) ||
      std::memcmp(locator, "PK\x06\x07", 4) != 0)
    return false;
  const uint64_t at = Little(locator + 8, 8);
  return at <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) &&
         ReadAt(fd, s.record64, sizeof s.record64, static_cast<int64_t>(at), decode) &&
         std::memcmp(s.record64, "PK\x06\x06", 4) == 0;
}

// Walks the records of the directory where the end record places it, for as long as they read
// (not only as many as announced: older tools write the count modulo 65536), adding up their sizes.
void WalkDirectory(int fd, const Decode& decode, Survey& s) {
  constexpr size_t kWindow = 1 << 20;  // holds any record whole (46 bytes and three fields of 64 KiB)
  const auto endAt = static_cast<uint64_t>(s.endAt);
  const uint64_t limit = s.cdStart > endAt ? 0 : std::min(endAt, s.cdStart + std::min(s.cdSize, endAt - s.cdStart));
  std::vector<unsigned char> window;
  std::vector<uint64_t> locals;
  uint64_t windowAt = 0, declared = 0;
  bool ordered = true;
  for (uint64_t at = s.cdStart; at < limit;) {
    std::optional<Zip::DirectoryRecord> d;
    if (at >= windowAt && at < windowAt + window.size())
      d = Zip::ReadRecord(window.data() + (at - windowAt), static_cast<size_t>(windowAt + window.size() - at));
    if (!d) {
      window.resize(static_cast<size_t>(std::min<uint64_t>(kWindow, limit - at)));
      windowAt = at;
      if (!ReadAt(fd, window.data(), window.size(), static_cast<int64_t>(at), decode)) break;
      d = Zip::ReadRecord(window.data(), window.size());
      if (!d) break;
    }
    declared = d->size > std::numeric_limits<uint64_t>::max() - declared ? std::numeric_limits<uint64_t>::max()
                                                                          : declared + d->size;
    ordered = ordered && (locals.empty() || d->local > locals.back());
    locals.push_back(d->local);
    at += d->length;
  }
  // A reader gives one entry for several records of one local header.
  uint64_t repeats = 0;
  if (!ordered) {
    std::sort(locals.begin(), locals.end());
    repeats = static_cast<uint64_t>(locals.end() - std::unique(locals.begin(), locals.end()));
  }
  const auto most = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  s.records = static_cast<int64_t>(locals.size());
  s.declared = static_cast<int64_t>(std::min(declared, most));
  s.expected = static_cast<int64_t>(std::min(s.announced - std::min(repeats, s.announced), most));
}

}  // namespace

Survey SurveyZip(int fd, const Decode& decode) {
  Survey s;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !FindEnd(fd, st.st_size, decode, s)) return s;
  s.zip64 = ReadZip64(fd, decode, s);
  if (s.zip64) {
    s.announced = Little(s.record64 + 32, 8);
    s.cdSize = Little(s.record64 + 40, 8);
    s.cdStart = Little(s.record64 + 48, 8);
  } else {
    s.announced = Little(s.end + 10, 2);
    s.cdSize = Little(s.end + 12, 4);
    s.cdStart = Little(s.end + 16, 4);
  }
  WalkDirectory(fd, decode, s);
  return s;
}

std::string NoRoomFor(int64_t bytes, const std::string& folder) {
  std::string at = folder;
  struct statvfs vfs {};
  while (::statvfs(at.empty() ? "." : at.c_str(), &vfs) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return "";
    if (at.empty() || at == "/") return "";
    while (at.size() > 1 && at.back() == '/') at.pop_back();
    const size_t slash = at.rfind('/');
    at = slash == std::string::npos ? "" : slash == 0 ? "/" : at.substr(0, slash);
  }
  const auto free = static_cast<int64_t>(std::min<unsigned long long>(
      static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize,
      static_cast<unsigned long long>(std::numeric_limits<int64_t>::max())));
  if (bytes <= free) return "";
  return "not enough free space: the archive expands to " + std::to_string(bytes) + " bytes, " +
         std::to_string(free) + " are free";
}

std::string Refusal(const Survey& survey, const std::string& folder) {
  if (!survey.endFound) return "";
  if (survey.records < 0 || static_cast<uint64_t>(survey.records) < survey.announced)
    return "damaged archive: its directory lists " + std::to_string(survey.records) + " of the " +
           std::to_string(survey.announced) + " entries its end record announces";
  return NoRoomFor(survey.declared, folder);
}

}  // namespace Archive
