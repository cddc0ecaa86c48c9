// The zip expansion shared out over several threads. The central directory is read once, in
// windows, and cut into runs of consecutive entries; each run is expanded by the one expander,
// which sees the archive with a directory of that run's entries only, so every entry meets the
// same refusals as in a single-threaded expansion and is written once whatever the threads'
// timing. Runs hold a bounded number of entries, and a run's directory is read when a thread
// takes it, so memory stays flat however many entries the archive has. An archive of an unusual
// layout is expanded by one expansion reading its whole directory.
#include "Archive.h"
#include "ArchiveInternal.h"
#include "PosixFile.h"
#include "ZipRecords.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace Archive {
namespace {

using Zip::Little;
using Zip::LittleBytes;

// A run holds at most this many entries and directory bytes: the archive reader keeps a record of
// every entry of the directory it is shown, for as long as the run is being expanded.
constexpr uint64_t kRunEntries = 4096;
constexpr uint64_t kRunDirectory = 4 << 20;
// Work of an entry, for sharing runs out evenly: its bytes in the file plus a fixed cost for
// creating the file.
constexpr uint64_t kEntryCost = 16 << 10;

bool ReadAt(int fd, void* buffer, size_t size, int64_t at, const Decode& decode) {
  size_t got = 0;
  if (!Posix::PreadAll(fd, buffer, size, at, got) || got != size) return false;
  if (decode && size > 0) decode(static_cast<char*>(buffer), size, at);
  return true;
}

// A run of consecutive entries: where their data lies in the zip and where their records lie in
// the central directory (offsets from its start).
struct Run {
  int64_t begin = 0, end = 0;
  uint64_t recordsFrom = 0, recordsTo = 0, entries = 0;
};

struct Plan {
  int64_t start = 0;      // where the zip begins in the file; every other place counts from there
  bool reframed = false;  // its runs end in plain end records, not in copies of the archive's own
  int64_t cut = 0;        // where the archive's central directory begins
  uint64_t cdSize32 = 0, cdOffset32 = 0;
  bool zip64 = false;
  unsigned char record64[56] = {};
  std::vector<Run> runs;
};

// The directory (with its end records) that the expansion of a run sees in place of the
// archive's own; none when it cannot be read.
std::shared_ptr<const std::string> RunDirectory(int fd, const Plan& plan, const Run& run, const Decode& decode) {
  const uint64_t partSize = run.recordsTo - run.recordsFrom;
  std::string tail(partSize, '\0');
  if (!ReadAt(fd, tail.data(), tail.size(), plan.start + plan.cut + static_cast<int64_t>(run.recordsFrom), decode))
    return nullptr;
  const uint64_t cdStart = static_cast<uint64_t>(plan.cut);
  if (plan.reframed) {
    tail += Zip::EndRecords(run.entries, partSize, cdStart);
    return std::make_shared<const std::string>(std::move(tail));
  }
  if (plan.zip64) {
    std::string record(reinterpret_cast<const char*>(plan.record64), sizeof plan.record64);
    record.replace(24, 8, LittleBytes(run.entries, 8));
    record.replace(32, 8, LittleBytes(run.entries, 8));
    record.replace(40, 8, LittleBytes(partSize, 8));
    tail += record;
    tail += std::string("PK\x06\x07", 4) + LittleBytes(0, 4) + LittleBytes(cdStart + partSize, 8) + LittleBytes(1, 4);
  }
  tail += std::string("PK\x05\x06", 4) + LittleBytes(0, 4) + LittleBytes(std::min<uint64_t>(run.entries, 0xFFFF), 2) +
          LittleBytes(std::min<uint64_t>(run.entries, 0xFFFF), 2) +
          LittleBytes(plan.cdSize32 == 0xFFFFFFFF ? 0xFFFFFFFF : partSize, 4) + LittleBytes(plan.cdOffset32, 4) +
          LittleBytes(0, 2);
  return std::make_shared<const std::string>(std::move(tail));
}

// Reads the central directory once, a window at a time, and cuts it into runs of entries of
// about equal work. The archive reader still checks every entry itself; the plan only decides who
// reads which. Only the plain layout is taken apart (the end record where the reader finds it,
// the directory right before it, entries in the order of their place in the file, as many as the
// end record announces), or the zip the survey found in another framing (reframed: bytes in
// front, another end record, the comment cut short), shown to each run as its own plain zip:
// anything else gives no plan.
std::optional<Plan> PlanRuns(int fd, const Survey& survey, size_t wanted, const Decode& decode) {
  if (!survey.endFound) return std::nullopt;
  const unsigned char* eocd = survey.end;
  const auto eocdAt = static_cast<uint64_t>(survey.endAt);
  Plan plan;
  plan.start = survey.prefix;
  plan.reframed = survey.reframe;
  plan.cdSize32 = Little(eocd + 12, 4);
  plan.cdOffset32 = Little(eocd + 16, 4);
  plan.zip64 = survey.zip64;
  const uint64_t announced = survey.announced, cdSize = survey.cdSize, cdStart = survey.cdStart;
  // A reframed archive's directory was found where it says, on one disk, before its end records;
  // the runs of a plain one end in copies of its own end records.
  if (!plan.reframed) {
    if (Little(eocd + 4, 2) != 0 || Little(eocd + 6, 2) != 0 || Little(eocd + 8, 2) != Little(eocd + 10, 2))
      return std::nullopt;
    if (plan.zip64) {
      std::memcpy(plan.record64, survey.record64, sizeof plan.record64);
      const unsigned char* r = plan.record64;
      unsigned char locator[20];
      if (!ReadAt(fd, locator, sizeof locator, survey.endAt - 20, decode)) return std::nullopt;
      const uint64_t at = Little(locator + 8, 8);
      if (Little(locator + 4, 4) != 0 || Little(locator + 16, 4) != 1 || at + 56 + 20 != eocdAt ||
          Little(r + 4, 8) != 44 || Little(r + 16, 4) != 0 || Little(r + 20, 4) != 0 ||
          Little(r + 24, 8) != Little(r + 32, 8))
        return std::nullopt;
      if (cdStart > at || at - cdStart != cdSize) return std::nullopt;
    } else if (cdStart + cdSize != eocdAt) {
      return std::nullopt;
    }
  }
  if (cdSize == 0 || announced == 0 || announced > cdSize / 46) return std::nullopt;
  plan.cut = static_cast<int64_t>(cdStart);

  // A window holds any record whole (at most 46 bytes and three fields of up to 64 KiB).
  constexpr size_t kWindow = 1 << 20;
  std::vector<unsigned char> window;
  uint64_t windowAt = 0;
  auto load = [&](uint64_t at) {
    window.resize(static_cast<size_t>(std::min<uint64_t>(kWindow, cdSize - at)));
    windowAt = at;
    return ReadAt(fd, window.data(), window.size(), plan.start + plan.cut + static_cast<int64_t>(at), decode);
  };

  const size_t count = static_cast<size_t>(std::min<uint64_t>(wanted, announced));
  uint64_t totalCost = 0, cost = 0, records = 0, previousLocal = 0;
  Run run;
  auto close = [&](uint64_t endAt, uint64_t endLocal) {
    run.recordsTo = endAt;
    run.end = static_cast<int64_t>(endLocal);
    plan.runs.push_back(run);
    run = Run{};
    run.recordsFrom = endAt;
  };
  for (uint64_t at = 0; at < cdSize;) {
    const uint64_t available = windowAt + window.size() - at;
    std::optional<Zip::DirectoryRecord> d;
    if (at >= windowAt && at < windowAt + window.size())
      d = Zip::ReadRecord(window.data() + (at - windowAt), static_cast<size_t>(available));
    if (!d) {
      if (!load(at)) return std::nullopt;
      d = Zip::ReadRecord(window.data(), window.size());
      if (!d) return std::nullopt;
    }
    if (d->local >= cdStart || (records > 0 && d->local <= previousLocal) || ++records > announced) return std::nullopt;
    if (records == 1) {
      totalCost = cdStart - d->local + kEntryCost * announced;
      run.begin = static_cast<int64_t>(d->local);
    } else {
      // The previous entry ends where this one begins: its run may end with it.
      cost += d->local - previousLocal + kEntryCost;
      if (cost * count >= totalCost * (plan.runs.size() + 1) || run.entries >= kRunEntries ||
          at - run.recordsFrom >= kRunDirectory) {
        close(at, d->local);
        run.begin = static_cast<int64_t>(d->local);
      }
    }
    ++run.entries;
    previousLocal = d->local;
    at += d->length;
  }
  if (records != announced) return std::nullopt;
  close(cdSize, cdStart);
  return plan;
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

// An archive the planner does not take apart: one expansion reads the whole directory and walks
// every entry, with the progress kept from going back as the reader seeks. Where that reader
// cannot read the start of an archive whose end record holds (an empty archive, a comment beyond
// its reach), the reader of the single-threaded expansion takes it, as it would; an archive
// without an end record (cut short) stays refused.
ExpandResult ExpandWhole(const std::string& archivePath, const std::string& folder, const ExpandOptions& options,
                         const Survey& survey) {
  ExpandOptions whole;
  whole.decode = options.decode;
  RunOptions run;
  run.expectedEntries = survey.expected;
  run.declaredBytes = survey.declared;
  Frame(survey, run);
  RunOptions look = run;
  look.seekable = look.firstHeaderOnly = true;
  run.seekable = !survey.endFound || ExpandRun(archivePath, folder, whole, look).ok;
  int64_t reported = 0;
  if (options.progress)
    whole.progress = [&](const Progress& p) {
      Progress seen = p;
      seen.bytesDone = reported = std::max(reported, std::min(p.bytesDone, p.bytesTotal));
      return options.progress(seen);
    };
  return ExpandRun(archivePath, folder, whole, run);
}

}  // namespace

ExpandResult ExpandZipParallel(const std::string& archivePath, const std::string& folder,
                               const ExpandOptions& options, int threads) {
  if (threads <= 0) threads = UsableCores();
  threads = std::min(threads, 64);
  const Posix::UniqueFd file = Posix::Open(archivePath, O_RDONLY | O_NONBLOCK);
  const Survey survey = file ? SurveyZip(file.Get(), options.decode) : Survey{};
  if (std::string refused = Refusal(survey, folder); !refused.empty()) return Refused(std::move(refused));
  // A few runs per thread at least, handed out as threads come free, so that a thread slowed down
  // by the rest of the machine does not hold up the end.
  const size_t wanted = threads == 1 ? 1 : static_cast<size_t>(threads) * 4;
  std::optional<Plan> plan = file ? PlanRuns(file.Get(), survey, wanted, options.decode) : std::nullopt;
  if (!plan) return ExpandWhole(archivePath, folder, options, survey);

  const std::vector<Run>& runs = plan->runs;
  const size_t T = std::min(static_cast<size_t>(threads), runs.size());
  std::vector<ExpandResult> results(runs.size());
  std::vector<int64_t> done(runs.size(), 0);
  std::vector<int64_t> entriesDone(runs.size(), 0);
  std::mutex progressLock;
  int64_t reported = 0, bytesTotal = 0;
  std::atomic<size_t> next{0};
  std::atomic<bool> refused{false};  // a run's directory or first header refused: nothing is written
  std::atomic<bool> cancel{false};   // the caller's progress said stop: every thread stops
  std::atomic<bool> halt{false};     // damage or a zip bomb: no further runs begin, as one thread would stop
  // The threads' output together counts against the zip-bomb limit, not each run's share alone.
  auto written = std::make_shared<std::atomic<int64_t>>(0);
  auto folderTimes = std::make_shared<FolderTimes>();

  // First every run's directory and first header go through the reader, as a single expansion
  // reads the whole directory and the first header before it writes anything: one it refuses
  // sends the archive to the single expansion, which then writes nothing.
  // A run's view: the bytes before the directory, then that run's own directory records.
  auto viewOf = [&](size_t r) {
    RunOptions run;
    run.seekable = true;
    run.viewStart = plan->start;
    run.viewTail = RunDirectory(file.Get(), *plan, runs[r], options.decode);
    run.viewCut = plan->cut;
    return run;
  };
  auto look = [&] {
    for (;;) {
      const size_t r = next.fetch_add(1);
      if (r >= runs.size() || refused.load()) return;
      ExpandOptions mine;
      mine.decode = options.decode;
      RunOptions run = viewOf(r);
      run.firstHeaderOnly = true;
      if (!run.viewTail || !ExpandRun(archivePath, folder, mine, run).ok) refused.store(true);
    }
  };
  auto expand = [&] {
    for (;;) {
      if (cancel.load() || halt.load()) return;
      const size_t r = next.fetch_add(1);
      if (r >= runs.size()) return;
      ExpandOptions mine;
      mine.decode = options.decode;
      RunOptions run = viewOf(r);
      run.expectedEntries = static_cast<int64_t>(runs[r].entries);
      run.declaredBytes = survey.declared;
      run.sharedBytesWritten = written;
      run.folderTimes = folderTimes;
      mine.progress = [&, r](const Progress& p) {
        if (cancel.load()) return false;
        if (!options.progress) return true;
        std::lock_guard<std::mutex> lock(progressLock);
        const int64_t span = runs[r].end - runs[r].begin;
        done[r] = p.bytesDone >= p.bytesTotal ? span
                                              : std::clamp<int64_t>(p.bytesDone - plan->start - runs[r].begin, 0, span);
        entriesDone[r] = p.entriesDone;
        Progress all;
        all.bytesTotal = bytesTotal = p.bytesTotal;
        for (size_t j = 0; j < runs.size(); ++j) {
          all.bytesDone += done[j];
          all.entriesDone += entriesDone[j];
        }
        all.bytesDone = std::min(all.bytesTotal, std::max(all.bytesDone, reported));
        reported = all.bytesDone;
        if (options.progress(all)) return true;
        cancel.store(true);
        return false;
      };
      if (!run.viewTail) {
        results[r].cutShort = true;
        results[r].entriesFailed = static_cast<int64_t>(runs[r].entries);
        results[r].error = "cannot read the archive's directory";
      } else {
        results[r] = ExpandRun(archivePath, folder, mine, run);
      }
      if (results[r].cutShort) halt.store(true);
    }
  };
  auto onThreads = [&](const std::function<void()>& work) {
    next.store(0);
    std::vector<std::thread> pool;
    for (size_t k = 1; k < T; ++k) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
  };
  onThreads(look);
  if (refused.load()) return ExpandWhole(archivePath, folder, options, survey);
  onThreads(expand);
  SetFolderTimes(*folderTimes, folder);
  if (bytesTotal == 0) {
    struct stat st;
    if (::fstat(file.Get(), &st) == 0) bytesTotal = st.st_size;
  }
  int64_t entriesSeen = 0;
  for (int64_t n : entriesDone) entriesSeen += n;
  return Merge(results, options, bytesTotal, reported, entriesSeen);
}

}  // namespace Archive
