// The zip expansion shared out over several threads: each runs the one expander over the archive,
// writes the entries whose number falls to it and seeks over the others, so every entry meets the
// same refusals as in a single-threaded expansion.
#include "Archive.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace Archive {

ExpandResult ExpandZipParallel(const std::string& archivePath, const std::string& folder,
                               const ExpandOptions& options, int threads) {
  if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // Every thread reads the archive's directory: beyond a few dozen that costs more than it gives.
  threads = std::min(threads, 64);

  std::mutex progressLock;
  std::vector<Progress> seen(static_cast<size_t>(threads));
  std::atomic<bool> stop{false};
  std::vector<ExpandResult> results(static_cast<size_t>(threads));
  // The threads' output together counts against the zip-bomb limit, not each thread's share alone.
  auto written = std::make_shared<std::atomic<int64_t>>(0);

  auto work = [&](int k) {
    ExpandOptions mine;
    mine.seekable = true;
    mine.sharedBytesWritten = written;
    mine.selectEntry = [k, threads](int64_t index) { return index % threads == k; };
    mine.progress = [&, k](const Progress& p) {
      if (stop.load()) return false;
      if (!options.progress) return true;
      std::lock_guard<std::mutex> lock(progressLock);
      seen[static_cast<size_t>(k)] = p;
      Progress all;
      for (const auto& s : seen) {
        all.bytesDone += s.bytesDone;
        all.entriesDone += s.entriesDone;
      }
      all.bytesDone /= threads;
      all.bytesTotal = p.bytesTotal;
      if (options.progress(all)) return true;
      stop.store(true);
      return false;
    };
    results[static_cast<size_t>(k)] = ExpandZip(archivePath, folder, mine);
  };

  std::vector<std::thread> pool;
  for (int k = 1; k < threads; ++k) pool.emplace_back(work, k);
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
  return total;
}

}  // namespace Archive
