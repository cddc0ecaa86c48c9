// The zip expansion shared out over several threads. Each runs the one expander over the archive
// and writes its own run of consecutive entries, passing over the others, so every entry meets the
// same refusals as in a single-threaded expansion. Which thread writes an entry depends on the
// entry's number alone, so each entry is written once whatever the threads' timing.
#include "Archive.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace Archive {
namespace {

uint64_t Little(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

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

}  // namespace

ExpandResult ExpandZipParallel(const std::string& archivePath, const std::string& folder,
                               const ExpandOptions& options, int threads) {
  if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // Every thread reads the archive's directory: beyond a few dozen that costs more than it gives.
  threads = std::min(threads, 64);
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

  auto work = [&](size_t k) {
    ExpandOptions mine;
    mine.seekable = true;
    mine.sharedBytesWritten = written;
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

  ExpandResult total;
  total.ok = true;
  for (const auto& r : results) {
    total.ok = total.ok && r.ok;
    total.cancelled = total.cancelled || r.cancelled;
    total.entriesWritten += r.entriesWritten;
    total.entriesFailed += r.entriesFailed;
    if (total.error.empty() && !r.error.empty() && r.error != "stopped") total.error = r.error;
  }
  if (total.cancelled) {
    total.ok = false;
    if (total.error.empty()) total.error = "stopped";
  }
  if (total.ok && options.progress) {
    Progress end;
    end.bytesDone = end.bytesTotal = seen[0].bytesTotal;
    for (const auto& s : seen) end.entriesDone += s.entriesDone;
    if (reported < end.bytesTotal) options.progress(end);
  }
  return total;
}

}  // namespace Archive
