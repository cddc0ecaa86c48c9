// The zip expansion shared out over several threads. The central directory is read once and cut
// into runs of consecutive entries; each run is expanded by the one expander, which sees the
// archive with a directory of that run's entries only, so every entry meets the same refusals as
// in a single-threaded expansion and is written once whatever the threads' timing. Archives of an
// unusual layout go the older way: every thread walks all headers and writes its own run.
#include "Archive.h"
#include "ArchiveInternal.h"
#include "PosixFile.h"
#include "ZipRecords.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <mutex>
#include <thread>
#include <vector>

namespace Archive {
namespace {

using Zip::Little;

// The number of entries the zip's end record announces; 0 when it cannot be read. Only used to
// share the entries out evenly: a wrong count shifts the runs, it never loses or repeats an entry.
int64_t AnnouncedEntries(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const off_t length = ::lseek(fd, 0, SEEK_END);
  const off_t tail = std::min<off_t>(length, 22 + 65535 + 20);
  std::vector<unsigned char> buf(static_cast<size_t>(std::max<off_t>(tail, 0)));
  int64_t count = 0;
  if (tail >= 22 && ::pread(fd, buf.data(), buf.size(), length - tail) == static_cast<ssize_t>(buf.size())) {
    for (size_t at = buf.size() - 22 + 1; at-- > 0;) {
      if (std::memcmp(&buf[at], "PK\x05\x06", 4) != 0) continue;
      count = static_cast<int64_t>(Little(&buf[at + 10], 2));
      if (count == 0xFFFF && at >= 20 && std::memcmp(&buf[at - 20], "PK\x06\x07", 4) == 0) {
        unsigned char record[56];
        const auto where = static_cast<off_t>(Little(&buf[at - 20 + 8], 8));
        if (::pread(fd, record, sizeof record, where) == static_cast<ssize_t>(sizeof record) &&
            std::memcmp(record, "PK\x06\x06", 4) == 0)
          count = static_cast<int64_t>(std::min<uint64_t>(Little(record + 32, 8), INT64_MAX));
      }
      break;
    }
  }
  ::close(fd);
  return count;
}


// The threads' results as one; a last progress call reaches the end when all went well.
ExpandResult Merge(const std::vector<ExpandResult>& results, const ExpandOptions& options, int64_t bytesTotal,
                   int64_t reported, int64_t entriesDone) {
  ExpandResult total;
  total.ok = true;
  for (const auto& r : results) {
    total.ok = total.ok && r.ok;
    total.cancelled = total.cancelled || r.cancelled;
    total.cutShort = total.cutShort || r.cutShort;
    total.entriesWritten += r.entriesWritten;
    total.entriesFailed += r.entriesFailed;
    if (total.error.empty() && !r.error.empty() && r.error != "stopped") total.error = r.error;
  }
  if (total.cancelled) {
    total.ok = false;
    if (total.error.empty()) total.error = "stopped";
  }
  if (total.ok && options.progress && reported < bytesTotal) {
    Progress end;
    end.bytesDone = end.bytesTotal = bytesTotal;
    end.entriesDone = entriesDone;
    options.progress(end);
  }
  return total;
}

// Once every thread is done, as the single expansion does at its end.
void SetFolderTimes(FolderTimes& times, const std::string& folder) {
  const Posix::UniqueFd root = Posix::Open(folder, O_RDONLY | O_DIRECTORY);
  if (root) times.Apply(root.Get());
}

using Decode = std::function<void(char*, size_t, int64_t)>;

bool ReadAt(int fd, void* buffer, size_t size, int64_t at, const Decode& decode) {
  auto* p = static_cast<char*>(buffer);
  if (decode && size > 0) {
    if (!ReadAt(fd, buffer, size, at, nullptr)) return false;
    decode(p, size, at);
    return true;
  }
  while (size > 0) {
    const ssize_t n = ::pread(fd, p, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string LittleBytes(uint64_t v, int bytes) {
  std::string s(static_cast<size_t>(bytes), '\0');
  for (int i = 0; i < bytes; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i) & 0xFF);
  return s;
}

// A run of consecutive entries for one expansion: where its data lies in the file, and the
// directory (with its end record) that the expansion sees in place of the archive's own.
struct Chunk {
  int64_t begin = 0;
  int64_t end = 0;
  std::shared_ptr<const std::string> tail;
};

struct Plan {
  int64_t cut = 0;  // where the archive's central directory begins
  std::vector<Chunk> chunks;
};

// Reads the central directory once and cuts it into runs of entries of about equal work, each
// with a directory of its own entries. The archive reader still checks every entry itself; the
// plan only decides who reads which. Only the plain layout is taken apart (the end record at the
// place where the reader finds it, directory right before it, nothing prepended): anything else
// gives no plan.
std::optional<Plan> PlanChunks(const std::string& path, size_t wanted, const Decode& decode) {
  struct Fd {
    int fd;
    ~Fd() {
      if (fd >= 0) ::close(fd);
    }
  } file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat st;
  if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || st.st_size < 22) return std::nullopt;
  const int64_t size = st.st_size;

  // The last end record within the last 16 KiB, as the archive reader looks for it.
  const auto tailLength = static_cast<size_t>(std::min<int64_t>(size, 16 << 10));
  std::vector<unsigned char> last(tailLength);
  if (!ReadAt(file.fd, last.data(), tailLength, size - static_cast<int64_t>(tailLength), decode)) return std::nullopt;
  size_t i = tailLength - 22;
  while (i > 0 && std::memcmp(&last[i], "PK\x05\x06", 4) != 0) --i;
  if (i == 0) return std::nullopt;
  const unsigned char* eocd = &last[i];
  const int64_t eocdAt = size - static_cast<int64_t>(tailLength) + static_cast<int64_t>(i);
  if (Little(eocd + 4, 2) != 0 || Little(eocd + 6, 2) != 0 || Little(eocd + 8, 2) != Little(eocd + 10, 2))
    return std::nullopt;
  const uint64_t cdSize32 = Little(eocd + 12, 4);
  const uint64_t cdOffset32 = Little(eocd + 16, 4);

  const bool zip64 = i >= 20 && std::memcmp(eocd - 20, "PK\x06\x07", 4) == 0;
  unsigned char record64[56];
  uint64_t cdStart = cdOffset32, cdSize = cdSize32;
  if (zip64) {
    const unsigned char* locator = eocd - 20;
    const uint64_t at = Little(locator + 8, 8);
    if (Little(locator + 4, 4) != 0 || Little(locator + 16, 4) != 1 || at + 56 + 20 != static_cast<uint64_t>(eocdAt) ||
        !ReadAt(file.fd, record64, sizeof record64, static_cast<int64_t>(at), decode) ||
        std::memcmp(record64, "PK\x06\x06", 4) != 0 || Little(record64 + 4, 8) != 44 ||
        Little(record64 + 16, 4) != 0 || Little(record64 + 20, 4) != 0 ||
        Little(record64 + 24, 8) != Little(record64 + 32, 8))
      return std::nullopt;
    cdSize = Little(record64 + 40, 8);
    cdStart = Little(record64 + 48, 8);
    if (cdStart > at || at - cdStart != cdSize) return std::nullopt;
  } else if (cdStart + cdSize != static_cast<uint64_t>(eocdAt)) {
    return std::nullopt;
  }
  if (cdSize == 0 || cdSize > (256u << 20)) return std::nullopt;

  std::string cd(static_cast<size_t>(cdSize), '\0');
  if (!ReadAt(file.fd, cd.data(), cd.size(), static_cast<int64_t>(cdStart), decode)) return std::nullopt;
  struct Record {
    size_t at, length;
    uint64_t local;
  };
  std::vector<Record> records;
  const auto* bytes = reinterpret_cast<const unsigned char*>(cd.data());
  for (size_t at = 0; at < cd.size();) {
    const std::optional<Zip::DirectoryRecord> d = Zip::ReadRecord(bytes + at, cd.size() - at);
    if (!d || d->local >= cdStart) return std::nullopt;
    records.push_back({at, d->length, d->local});
    at += d->length;
  }

  // The reader walks entries in the order of their place in the file and keeps only the first
  // of several that claim the same place: so do the runs.
  std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.local < b.local; });
  records.erase(std::unique(records.begin(), records.end(),
                            [](const Record& a, const Record& b) { return a.local == b.local; }),
                records.end());

  // Work of an entry: its bytes in the file plus a fixed cost for creating the file.
  constexpr uint64_t kEntryCost = 16 << 10;
  const uint64_t totalCost = cdStart - records.front().local + kEntryCost * records.size();
  const size_t count = std::min(wanted, records.size());
  Plan plan;
  plan.cut = static_cast<int64_t>(cdStart);
  auto finish = [&](size_t from, size_t to) {
    std::string tail;
    for (size_t k = from; k < to; ++k) tail.append(cd, records[k].at, records[k].length);
    const uint64_t partSize = tail.size(), entries = to - from;
    if (zip64) {
      std::string record(reinterpret_cast<const char*>(record64), sizeof record64);
      record.replace(24, 8, LittleBytes(entries, 8));
      record.replace(32, 8, LittleBytes(entries, 8));
      record.replace(40, 8, LittleBytes(partSize, 8));
      tail += record;
      tail += std::string("PK\x06\x07", 4) + LittleBytes(0, 4) + LittleBytes(cdStart + partSize, 8) + LittleBytes(1, 4);
    }
    tail += std::string("PK\x05\x06", 4) + LittleBytes(0, 4) + LittleBytes(std::min<uint64_t>(entries, 0xFFFF), 2) +
            LittleBytes(std::min<uint64_t>(entries, 0xFFFF), 2) +
            LittleBytes(cdSize32 == 0xFFFFFFFF ? 0xFFFFFFFF : partSize, 4) + LittleBytes(cdOffset32, 4) +
            LittleBytes(0, 2);
    Chunk chunk;
    chunk.begin = static_cast<int64_t>(records[from].local);
    chunk.tail = std::make_shared<const std::string>(std::move(tail));
    if (!plan.chunks.empty()) plan.chunks.back().end = chunk.begin;
    plan.chunks.push_back(std::move(chunk));
  };
  size_t from = 0;
  uint64_t cost = 0;
  for (size_t k = 0; k < records.size(); ++k) {
    const uint64_t next = k + 1 < records.size() ? records[k + 1].local : cdStart;
    cost += next - records[k].local + kEntryCost;
    if (cost * count >= totalCost * (plan.chunks.size() + 1) || k + 1 == records.size()) {
      finish(from, k + 1);
      from = k + 1;
    }
  }
  plan.chunks.back().end = static_cast<int64_t>(cdStart);
  return plan;
}

// Whether the archive reader accepts the whole central directory and the first header, as a
// single expansion reads them before its first entry. One it refuses goes the way that reads the
// whole directory on every thread, so that such an archive writes nothing, as before.
bool DirectoryAccepted(const std::string& path, const std::string& folder, const Decode& decode) {
  ExpandOptions look;
  look.seekable = true;
  look.decode = decode;
  look.selectEntry = [](int64_t, int64_t) { return ExpandOptions::Choice::Stop; };
  return ExpandZip(path, folder, look).ok;
}

// The way for archives whose layout the planner does not take apart: every thread reads the whole
// directory and walks the headers before its own run of entries.
ExpandResult ExpandByIndex(const std::string& archivePath, const std::string& folder, const ExpandOptions& options,
                           int threads) {
  const int64_t entries = AnnouncedEntries(archivePath);
  const auto T = static_cast<size_t>(threads);

  // Thread k writes the entries numbered first[k] up to first[k + 1]; the last one to the end.
  std::vector<int64_t> first(T + 1);
  for (size_t k = 0; k <= T; ++k) first[k] = entries * static_cast<int64_t>(k) / threads;
  first[T] = INT64_MAX;

  // For the progress: where in the file each thread's run begins, once it is known (-1 before).
  std::vector<std::atomic<int64_t>> runStart(T + 1);
  for (auto& s : runStart) s.store(-1);
  runStart[0].store(0);
  std::mutex progressLock;
  std::vector<Progress> seen(T);
  int64_t reported = 0;
  std::atomic<bool> stop{false};
  std::vector<ExpandResult> results(T);
  // The threads' output together counts against the zip-bomb limit, not each thread's share alone.
  auto written = std::make_shared<std::atomic<int64_t>>(0);
  auto folderTimes = std::make_shared<FolderTimes>();

  auto work = [&](size_t k) {
    ExpandOptions mine;
    mine.seekable = true;
    mine.decode = options.decode;
    mine.sharedBytesWritten = written;
    mine.folderTimes = folderTimes;
    mine.selectEntry = [&, k](int64_t index, int64_t position) {
      if (index >= first[k + 1]) return ExpandOptions::Choice::Stop;
      if (index < first[k]) return ExpandOptions::Choice::Skip;
      int64_t unknown = -1;
      if (k > 0) runStart[k].compare_exchange_strong(unknown, position);
      return ExpandOptions::Choice::Expand;
    };
    mine.progress = [&, k](const Progress& p) {
      if (stop.load()) return false;
      if (!options.progress) return true;
      std::lock_guard<std::mutex> lock(progressLock);
      seen[k] = p;
      Progress all;
      all.bytesTotal = p.bytesTotal;
      for (size_t j = 0; j < T; ++j) {
        all.entriesDone += seen[j].entriesDone;
        const int64_t begin = runStart[j].load();
        if (first[j] >= first[j + 1] || begin < 0) continue;  // no run, or not begun
        // The run ends where the next run that holds entries begins, or at the end of the file.
        int64_t end = p.bytesTotal;
        for (size_t i = j + 1; i < T; ++i) {
          if (first[i] >= first[i + 1]) continue;
          const int64_t next = runStart[i].load();
          end = next >= 0 ? next : p.bytesTotal / threads * static_cast<int64_t>(i);
          break;
        }
        const int64_t at = seen[j].bytesDone >= seen[j].bytesTotal && seen[j].bytesTotal > 0 ? end : seen[j].bytesDone;
        all.bytesDone += std::clamp<int64_t>(at, begin, std::max(begin, end)) - begin;
      }
      all.bytesDone = std::min(all.bytesTotal, std::max(all.bytesDone, reported));
      reported = all.bytesDone;
      if (options.progress(all)) return true;
      stop.store(true);
      return false;
    };
    results[k] = ExpandZip(archivePath, folder, mine);
  };

  std::vector<std::thread> pool;
  for (size_t k = 1; k < T; ++k) pool.emplace_back(work, k);
  work(0);
  for (auto& t : pool) t.join();
  SetFolderTimes(*folderTimes, folder);

  int64_t entriesDone = 0;
  for (const auto& p : seen) entriesDone += p.entriesDone;
  return Merge(results, options, seen[0].bytesTotal, reported, entriesDone);
}

}  // namespace

ExpandResult ExpandZipParallel(const std::string& archivePath, const std::string& folder,
                               const ExpandOptions& options, int threads) {
  if (threads <= 0) threads = UsableCores();
  threads = std::min(threads, 64);
  // A few runs per thread, handed out as threads come free, so that a thread slowed down by the
  // rest of the machine does not hold up the end.
  const size_t wanted = threads == 1 ? 1 : static_cast<size_t>(threads) * 4;
  std::optional<Plan> plan = PlanChunks(archivePath, wanted, options.decode);
  if (!plan || !DirectoryAccepted(archivePath, folder, options.decode)) return ExpandByIndex(archivePath, folder, options, threads);

  const std::vector<Chunk>& chunks = plan->chunks;
  const size_t T = std::min(static_cast<size_t>(threads), chunks.size());
  std::vector<ExpandResult> results(chunks.size());
  std::vector<int64_t> done(chunks.size(), 0);
  std::vector<int64_t> entriesDone(chunks.size(), 0);
  std::mutex progressLock;
  int64_t reported = 0, bytesTotal = 0;
  std::atomic<size_t> next{0};
  std::atomic<bool> cancel{false};  // the caller's progress said stop: every thread stops
  std::atomic<bool> halt{false};    // damage or a zip bomb: no further runs begin, as one thread would stop
  // The threads' output together counts against the zip-bomb limit, not each run's share alone.
  auto written = std::make_shared<std::atomic<int64_t>>(0);
  auto folderTimes = std::make_shared<FolderTimes>();

  auto work = [&] {
    for (;;) {
      if (cancel.load() || halt.load()) return;
      const size_t c = next.fetch_add(1);
      if (c >= chunks.size()) return;
      ExpandOptions mine;
      mine.viewTail = chunks[c].tail;
      mine.viewCut = plan->cut;
      mine.decode = options.decode;
      mine.sharedBytesWritten = written;
      mine.folderTimes = folderTimes;
      mine.progress = [&, c](const Progress& p) {
        if (cancel.load()) return false;
        if (!options.progress) return true;
        std::lock_guard<std::mutex> lock(progressLock);
        const int64_t span = chunks[c].end - chunks[c].begin;
        done[c] = p.bytesDone >= p.bytesTotal ? span : std::clamp<int64_t>(p.bytesDone - chunks[c].begin, 0, span);
        entriesDone[c] = p.entriesDone;
        Progress all;
        all.bytesTotal = bytesTotal = p.bytesTotal;
        for (size_t j = 0; j < chunks.size(); ++j) {
          all.bytesDone += done[j];
          all.entriesDone += entriesDone[j];
        }
        all.bytesDone = std::min(all.bytesTotal, std::max(all.bytesDone, reported));
        reported = all.bytesDone;
        if (options.progress(all)) return true;
        cancel.store(true);
        return false;
      };
      results[c] = ExpandZip(archivePath, folder, mine);
      if (results[c].cutShort) halt.store(true);
    }
  };
  std::vector<std::thread> pool;
  for (size_t k = 1; k < T; ++k) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  SetFolderTimes(*folderTimes, folder);
  if (bytesTotal == 0) {
    struct stat st;
    if (::stat(archivePath.c_str(), &st) == 0) bytesTotal = st.st_size;
  }
  int64_t entriesSeen = 0;
  for (int64_t n : entriesDone) entriesSeen += n;
  return Merge(results, options, bytesTotal, reported, entriesSeen);
}

}  // namespace Archive
