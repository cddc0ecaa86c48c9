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
#include <optional>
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

// One end record's account of the zip, read with the zip beginning prefix bytes into the file.
struct Reading {
  int64_t endAt = 0;
  unsigned char end[22] = {};
  bool zip64 = false;
  unsigned char record64[56] = {};
  int64_t record64At = 0;
  int64_t prefix = 0;
  uint64_t announced = 0, cdStart = 0, cdSize = 0;

  void TakeFields() {
    if (zip64) {
      announced = Little(record64 + 32, 8);
      cdSize = Little(record64 + 40, 8);
      cdStart = Little(record64 + 48, 8);
    } else {
      announced = Little(end + 10, 2);
      cdSize = Little(end + 12, 4);
      cdStart = Little(end + 16, 4);
    }
  }
  // Where the end records begin: the zip64 record when there is one.
  int64_t EndRecordsAt() const { return zip64 ? record64At : endAt; }
};

// An end record found in the file's last bytes, with where its comment ends (past the file's end
// when the comment is cut short).
struct Candidate {
  int64_t at = 0;
  int64_t commentEnd = 0;
  unsigned char end[22] = {};
};

// The end records within the last 64 KiB and 22 bytes (room for the longest comment), the last first.
std::vector<Candidate> FindEnds(int fd, int64_t size, const Decode& decode) {
  const auto length = static_cast<size_t>(std::min<int64_t>(size, 0xFFFF + 22));
  std::vector<unsigned char> tail(length);
  std::vector<Candidate> found;
  const int64_t tailAt = size - static_cast<int64_t>(length);
  if (length < 22 || !ReadAt(fd, tail.data(), length, tailAt, decode)) return found;
  for (size_t i = length - 22 + 1; i-- > 0;) {
    if (std::memcmp(&tail[i], "PK\x05\x06", 4) != 0) continue;
    Candidate c;
    c.at = tailAt + static_cast<int64_t>(i);
    c.commentEnd = c.at + 22 + static_cast<int64_t>(Little(&tail[i + 20], 2));
    std::memcpy(c.end, &tail[i], sizeof c.end);
    found.push_back(c);
  }
  return found;
}

bool ReadRecord64(int fd, const Decode& decode, uint64_t at, unsigned char (&record)[56]) {
  return at <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) &&
         ReadAt(fd, record, sizeof record, static_cast<int64_t>(at), decode) &&
         std::memcmp(record, "PK\x06\x06", 4) == 0;
}

// The zip64 locator right before the end record at `at`, when there is one.
bool ReadLocator(int fd, const Decode& decode, int64_t at, unsigned char (&locator)[20]) {
  return at >= 20 && ReadAt(fd, locator, sizeof locator, at - 20, decode) &&
         std::memcmp(locator, "PK\x06\x07", 4) == 0;
}

// The end record read as it stands: the zip64 record where its locator says, when one is there.
Reading Direct(int fd, const Decode& decode, const Candidate& c) {
  Reading r;
  r.endAt = c.at;
  std::memcpy(r.end, c.end, sizeof r.end);
  unsigned char locator[20];
  if (ReadLocator(fd, decode, c.at, locator)) {
    const uint64_t at = Little(locator + 8, 8);
    r.zip64 = ReadRecord64(fd, decode, at, r.record64);
    r.record64At = static_cast<int64_t>(at);
  }
  r.TakeFields();
  return r;
}

// The end record read as a self-extracting archive's: its zip64 record right before its locator,
// or else its directory right before it, and the bytes by which that place lies beyond the one the
// archive gives are in front of the zip. None when that is not a positive number of bytes.
std::optional<Reading> Prefixed(int fd, const Decode& decode, const Candidate& c) {
  Reading r;
  r.endAt = c.at;
  std::memcpy(r.end, c.end, sizeof r.end);
  unsigned char locator[20];
  if (ReadLocator(fd, decode, c.at, locator) && c.at >= 20 + 56) {
    const uint64_t said = Little(locator + 8, 8);
    const int64_t at = c.at - 20 - 56;
    if (said < static_cast<uint64_t>(at) && ReadRecord64(fd, decode, static_cast<uint64_t>(at), r.record64)) {
      r.zip64 = true;
      r.record64At = at;
      r.prefix = at - static_cast<int64_t>(said);
    }
  }
  r.TakeFields();
  if (!r.zip64) {
    const auto at = static_cast<uint64_t>(c.at);
    if (r.cdSize >= at || r.cdStart >= at - r.cdSize) return std::nullopt;
    r.prefix = static_cast<int64_t>(at - r.cdSize - r.cdStart);
  }
  return r;
}

// Whether the directory is where the reading puts it, in an archive on one disk: its first record
// there, within the file before the end records, pointing at a local header before it; an empty
// directory right before the end records.
bool Holds(int fd, const Decode& decode, const Reading& r) {
  const unsigned char* e = r.end;
  if (Little(e + 4, 2) != 0 || Little(e + 6, 2) != 0 || Little(e + 8, 2) != Little(e + 10, 2)) return false;
  const unsigned char* z = r.record64;
  if (r.zip64 && (Little(z + 16, 4) != 0 || Little(z + 20, 4) != 0 || Little(z + 24, 8) != Little(z + 32, 8)))
    return false;
  const auto endRecords = static_cast<uint64_t>(r.EndRecordsAt());
  const auto prefix = static_cast<uint64_t>(r.prefix);
  if (prefix > endRecords || r.cdStart > endRecords - prefix) return false;
  const uint64_t at = prefix + r.cdStart;
  if (r.cdSize > endRecords - at) return false;
  if (r.cdSize == 0) return r.announced == 0 && at == endRecords;
  unsigned char head[46];
  if (r.cdSize < sizeof head || !ReadAt(fd, head, sizeof head, static_cast<int64_t>(at), decode)) return false;
  const size_t length = 46 + Little(head + 28, 2) + Little(head + 30, 2) + Little(head + 32, 2);
  if (length > r.cdSize) return false;
  std::vector<unsigned char> record(length);
  if (!ReadAt(fd, record.data(), length, static_cast<int64_t>(at), decode)) return false;
  const std::optional<Zip::DirectoryRecord> first = Zip::ReadRecord(record.data(), length);
  unsigned char local[4];
  return first && first->local < r.cdStart &&
         ReadAt(fd, local, sizeof local, static_cast<int64_t>(prefix + first->local), decode) &&
         std::memcmp(local, "PK\x03\x04", 4) == 0;
}

// Whether a reader takes the file as it is the way the reading does: nothing in front of the zip,
// the end record the last one in the file with its comment reaching the file's end, the end records
// right after the directory, and the end record's fields the zip64 record's or saying "see there".
bool Plain(const Reading& r, const std::vector<Candidate>& ends, size_t chosen, int64_t size) {
  if (r.prefix != 0 || chosen != 0 || ends[chosen].commentEnd != size) return false;
  if (r.cdStart + r.cdSize != static_cast<uint64_t>(r.EndRecordsAt())) return false;
  if (!r.zip64) return true;
  const unsigned char* e = r.end;
  return r.record64At + 56 + 20 == r.endAt && Little(r.record64 + 4, 8) == 44 &&
         (Little(e + 10, 2) == 0xFFFF || Little(e + 10, 2) == r.announced) &&
         (Little(e + 12, 4) == 0xFFFFFFFF || Little(e + 12, 4) == r.cdSize) &&
         (Little(e + 16, 4) == 0xFFFFFFFF || Little(e + 16, 4) == r.cdStart);
}

void Take(const Reading& r, Survey& s) {
  s.endFound = true;
  s.endAt = r.endAt;
  std::memcpy(s.end, r.end, sizeof s.end);
  s.zip64 = r.zip64;
  std::memcpy(s.record64, r.record64, sizeof s.record64);
  s.prefix = r.prefix;
  s.announced = r.announced;
  s.cdStart = r.cdStart;
  s.cdSize = r.cdSize;
}

// Chooses the end record (see Survey). False when there is none.
bool FindEnd(int fd, int64_t size, const Decode& decode, Survey& s) {
  const std::vector<Candidate> ends = FindEnds(fd, size, decode);
  if (ends.empty()) return false;
  // Read as it stands: those whose comment reaches the file's end first, then any.
  std::vector<std::optional<Reading>> direct(ends.size());
  std::vector<signed char> holds(ends.size(), -1);
  for (const bool reachingTheEnd : {true, false}) {
    for (size_t k = 0; k < ends.size(); ++k) {
      if (reachingTheEnd && ends[k].commentEnd != size) continue;
      if (holds[k] < 0) {
        direct[k] = Direct(fd, decode, ends[k]);
        holds[k] = Holds(fd, decode, *direct[k]) ? 1 : 0;
      }
      if (holds[k] == 0) continue;
      Take(*direct[k], s);
      s.reframe = !Plain(*direct[k], ends, k, size);
      return true;
    }
  }
  // With bytes in front of the zip: the fewest.
  std::optional<Reading> best;
  for (const Candidate& c : ends) {
    std::optional<Reading> r = Prefixed(fd, decode, c);
    if (r && (!best || r->prefix < best->prefix) && Holds(fd, decode, *r)) best = std::move(r);
  }
  if (best) {
    Take(*best, s);
    s.reframe = true;
    return true;
  }
  // No directory anywhere: the end record other readers would take, read as it stands.
  size_t k = 0;
  while (k < ends.size() && ends[k].commentEnd != size) ++k;
  if (k == ends.size()) {
    k = 0;
    while (k < ends.size() && ends[k].commentEnd > size) ++k;
    if (k == ends.size()) k = 0;
  }
  Take(direct[k] ? *direct[k] : Direct(fd, decode, ends[k]), s);
  return true;
}

// Walks the records of the directory where the end record places it, for as long as they read
// (not only as many as announced: older tools write the count modulo 65536), adding up their sizes.
void WalkDirectory(int fd, const Decode& decode, Survey& s) {
  constexpr size_t kWindow = 1 << 20;  // holds any record whole (46 bytes and three fields of 64 KiB)
  const auto endAt = static_cast<uint64_t>(s.endAt), prefix = static_cast<uint64_t>(s.prefix);
  const uint64_t start = prefix + s.cdStart;
  const uint64_t limit = prefix > endAt || s.cdStart > endAt - prefix ? 0 : std::min(endAt, start + std::min(s.cdSize, endAt - start));
  std::vector<unsigned char> window;
  std::vector<uint64_t> locals;
  uint64_t windowAt = 0, declared = 0;
  bool ordered = true;
  for (uint64_t at = start; at < limit;) {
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
  WalkDirectory(fd, decode, s);
  return s;
}

void Frame(const Survey& survey, RunOptions& run) {
  if (!survey.reframe) return;
  run.viewStart = survey.prefix;
  run.viewCut = static_cast<int64_t>(survey.cdStart + survey.cdSize);
  run.viewTail = std::make_shared<const std::string>(Zip::EndRecords(survey.announced, survey.cdSize, survey.cdStart));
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
