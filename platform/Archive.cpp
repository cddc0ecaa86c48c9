#include "Archive.h"
#include "ArchiveInternal.h"
#include "FileTree.h"
#include "PendingFile.h"
#include "PosixFile.h"
#include "ZipRecords.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace Archive {
namespace {

constexpr int64_t kProgressStep = 4 << 20;
// Deflate cannot expand data more than about 1032 times, so a zip that expands further overlaps its
// entries or stacks other tricks to fill the disk: it is refused. The slack lets tiny archives pass.
constexpr int64_t kMaxExpansionRatio = 1100;
constexpr int64_t kExpansionSlack = 1 << 20;
// Deflated entries of at least 1 KiB are inflated here with a faster inflater than the archive
// reader's; the reader still reads and checks every header. Measured on files of the system
// (20,000): a 2 MiB threshold took half again the CPU time, 1 to 4 KiB the same as none; on a
// million entries of tens to hundreds of bytes the faster inflater costs more than it saves.
constexpr uint64_t kFastInflateMinimum = 1 << 10;
constexpr size_t kFastBlock = 256 << 10;

std::string Errno(const char* what, int e) { return std::string(what) + ": " + std::strerror(e); }

bool WriteAll(int fd, const char* p, size_t size, std::string& why) {
  if (Posix::WriteAll(fd, p, size)) return true;
  why = Errno("cannot write", errno);
  return false;
}

// The process's file-creation mask, read without changing it (umask(2) can only set it, for every
// thread at once); group and others masked when it cannot be read.
mode_t CreationMask() {
  std::string status;
  Posix::UniqueFd fd = Posix::Open("/proc/self/status", O_RDONLY);
  if (!fd || !Posix::ReadToEnd(fd.Get(), status)) return 077;
  const size_t at = status.find("\nUmask:\t");
  if (at == std::string::npos) return 077;
  return static_cast<mode_t>(std::strtoul(status.c_str() + at + 8, nullptr, 8) & 0777);
}

// Creates a folder and its missing parents (following links the caller put in its own path).
bool MakeFolderPath(const std::string& path) {
  std::string built;
  size_t i = 0;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string::npos) slash = path.size();
    built = path.substr(0, slash);
    if (!built.empty() && ::mkdir(built.c_str(), 0777) != 0 && errno != EEXIST) return false;
    i = slash + 1;
  }
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry's path as clean components; false for an absolute path or one that climbs with "..".
bool SplitEntryPath(const std::string& name, std::vector<std::string>& parts, std::string& why) {
  parts.clear();
  if (name.empty()) {
    why = "empty name";
    return false;
  }
  if (name[0] == '/') {
    why = "absolute path";
    return false;
  }
  size_t i = 0;
  while (i <= name.size()) {
    size_t slash = name.find('/', i);
    if (slash == std::string::npos) slash = name.size();
    std::string part = name.substr(i, slash - i);
    if (part == "..") {
      why = "path climbs out with \"..\"";
      return false;
    }
    if (!part.empty() && part != ".") parts.push_back(part);
    i = slash + 1;
  }
  return true;
}

// A link target stays inside when it is relative, climbs with leading ".." no higher than the
// folder it sits in, and never climbs again after descending (which could climb out through
// another link).
bool LinkStaysInside(const std::string& target, size_t depth) {
  if (target.empty() || target[0] == '/') return false;
  size_t ups = 0;
  bool descended = false;
  size_t i = 0;
  while (i <= target.size()) {
    size_t slash = target.find('/', i);
    if (slash == std::string::npos) slash = target.size();
    std::string part = target.substr(i, slash - i);
    if (part == "..") {
      if (descended || ++ups > depth) return false;
    } else if (!part.empty() && part != ".") {
      descended = true;
    }
    i = slash + 1;
  }
  return true;
}

mode_t SafeMode(mode_t mode) { return mode & 0777 & ~S_IWOTH; }

// Runs the archive reader with UTF-8 as its character set, so that names stored as UTF-8 come out
// unchanged whatever the process locale is.
class Utf8Locale {
public:
  Utf8Locale() : fLocale(::newlocale(LC_ALL_MASK, "C.UTF-8", nullptr)) {
    if (fLocale) fOld = ::uselocale(fLocale);
  }
  ~Utf8Locale() {
    if (fLocale) {
      ::uselocale(fOld);
      ::freelocale(fLocale);
    }
  }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

private:
  locale_t fLocale;
  locale_t fOld = LC_GLOBAL_LOCALE;
};

// The archive as an expansion shows it to the reader: the file's bytes from start (where the zip
// begins) up to cut bytes further, then the tail in memory. Positions count from start.
struct ViewSource {
  static constexpr size_t kBlock = 256 << 10;
  Posix::UniqueFd fd;
  int64_t start = 0;
  int64_t cut = 0;
  std::shared_ptr<const std::string> tail;  // none: the file alone
  std::function<void(char*, size_t, int64_t)> decode;
  int64_t pos = 0;
  // The last block read from the file, decoded: the headers and data of the small entries that
  // follow one another are read once for the reader and the fast inflation together.
  std::vector<char> block = std::vector<char>(kBlock);
  int64_t blockAt = 0;
  size_t blockSize = 0;

  int64_t Size() const { return cut + (tail ? static_cast<int64_t>(tail->size()) : 0); }

  static la_ssize_t Read(archive* a, void* data, const void** out) {
    auto* v = static_cast<ViewSource*>(data);
    if (v->pos >= v->Size()) return 0;
    if (v->pos >= v->cut) {
      const auto at = static_cast<size_t>(v->pos - v->cut);
      const size_t n = std::min(v->block.size(), v->tail->size() - at);
      *out = v->tail->data() + at;
      v->pos += static_cast<int64_t>(n);
      return static_cast<la_ssize_t>(n);
    }
    if (v->pos < v->blockAt || v->pos >= v->blockAt + static_cast<int64_t>(v->blockSize)) {
      const auto want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(v->block.size()), v->cut - v->pos));
      size_t got = 0;
      v->blockSize = 0;
      if (!Posix::PreadAll(v->fd.Get(), v->block.data(), want, v->start + v->pos, got)) {
        archive_set_error(a, errno, "cannot read the archive: %s", std::strerror(errno));
        return -1;
      }
      if (got == 0) {  // the file shrank under us
        archive_set_error(a, EIO, "the archive ended early");
        return -1;
      }
      if (v->decode) v->decode(v->block.data(), got, v->start + v->pos);
      v->blockAt = v->pos;
      v->blockSize = got;
    }
    const auto skip = static_cast<size_t>(v->pos - v->blockAt);
    *out = v->block.data() + skip;
    v->pos += static_cast<int64_t>(v->blockSize - skip);
    return static_cast<la_ssize_t>(v->blockSize - skip);
  }
  // Bytes of the file before cut, decoded, when the last block read holds them all; else none.
  const char* Cached(size_t size, int64_t at) const {
    if (at < blockAt || static_cast<int64_t>(size) > blockAt + static_cast<int64_t>(blockSize) - at) return nullptr;
    return block.data() + (at - blockAt);
  }
  // Bytes of the file before cut, decoded; false when they cannot all be read. The block the
  // reader holds is left as it is.
  bool ReadAt(char* to, size_t size, int64_t at) const {
    if (at < 0 || at > cut || static_cast<int64_t>(size) > cut - at) return false;
    if (size == 0) return true;
    if (const char* cached = Cached(size, at)) {
      std::memcpy(to, cached, size);
      return true;
    }
    size_t got = 0;
    if (!Posix::PreadAll(fd.Get(), to, size, start + at, got) || got != size) return false;
    if (decode) decode(to, size, start + at);
    return true;
  }
  static la_int64_t Seek(archive*, void* data, la_int64_t offset, int whence) {
    auto* v = static_cast<ViewSource*>(data);
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? v->pos : v->Size();
    const int64_t to = base + offset;
    if (to < 0) return ARCHIVE_FATAL;
    v->pos = to;
    return to;
  }
  static la_int64_t Skip(archive*, void* data, la_int64_t request) {
    auto* v = static_cast<ViewSource*>(data);
    const int64_t step = std::max<int64_t>(0, std::min<int64_t>(request, v->Size() - v->pos));
    v->pos += step;
    return step;
  }
};

using Zip::DirectoryRecord;
using Zip::Little;

// The records of a view's directory in the order the archive reader walks them (by place in the
// file, the first of several at one place); empty when anything is out of the ordinary.
std::vector<DirectoryRecord> ReadDirectory(const std::string& tail) {
  std::vector<DirectoryRecord> records;
  const auto* bytes = reinterpret_cast<const unsigned char*>(tail.data());
  for (size_t at = 0; tail.size() - at >= 4 && std::memcmp(bytes + at, "PK\x01\x02", 4) == 0;) {
    std::optional<DirectoryRecord> d = Zip::ReadRecord(bytes + at, tail.size() - at);
    if (!d) return {};
    at += d->length;
    records.push_back(std::move(*d));
  }
  std::stable_sort(records.begin(), records.end(),
                   [](const DirectoryRecord& a, const DirectoryRecord& b) { return a.local < b.local; });
  records.erase(std::unique(records.begin(), records.end(),
                            [](const DirectoryRecord& a, const DirectoryRecord& b) { return a.local == b.local; }),
                records.end());
  return records;
}

class Expander {
public:
  Expander(const ExpandOptions& options, const RunOptions& run, ExpandResult& result)
      : fOptions(options),
        fRun(run),
        fResult(result),
        fFolderTimes(run.folderTimes ? run.folderTimes : std::make_shared<FolderTimes>()) {}
  ~Expander() {
    if (fArchive) archive_read_free(fArchive);
  }
  Expander(const Expander&) = delete;
  Expander& operator=(const Expander&) = delete;

  void Run(const std::string& archivePath, const std::string& folder);

private:
  void Fail(const std::string& entry, const std::string& why) {
    ++fResult.entriesFailed;
    if (fResult.error.empty()) fResult.error = entry.empty() ? why : entry + ": " + why;
  }
  bool Report(bool force, int64_t at = -1);
  int Folder(const std::vector<std::string>& parts, size_t count, std::string& why);
  Posix::UniqueFd OpenOrCreate(const std::string& path, std::string& why);
  bool MakeFolder(const std::vector<std::string>& parts, mode_t mode, std::string& why);
  bool WriteFile(int dir, const std::string& name, archive_entry* entry, std::string& why);
  enum class Fast { Done, Failed, NotTaken };
  Fast InflateFast(int fd, int64_t& pos, std::string& why);
  bool Count(size_t size, std::string& why);
  bool WriteLink(int dir, const std::string& name, const std::string& target, std::string& why);

  const ExpandOptions& fOptions;
  const RunOptions& fRun;
  ExpandResult& fResult;
  std::shared_ptr<FolderTimes> fFolderTimes;
  archive* fArchive = nullptr;
  ViewSource fView;
  Posix::UniqueFd fRootFd;
  int fRoot = -1;
  // The folder of the last entry, open, so that the entries of one folder share one descriptor.
  std::string fFolderPath;
  Posix::UniqueFd fFolder;
  Progress fProgress;
  int64_t fLastReport = 0;
  int64_t fBytesWritten = 0;
  int64_t fMaxBytes = 0;
  bool fTooLarge = false;
  mode_t fMask = 077;  // the user's creation mask, taken from every mode
  // The view's directory, walked along with the reader; the entry being written, when its record
  // was found and agrees with the reader's header.
  std::vector<DirectoryRecord> fDirectory;
  size_t fNextRecord = 0;
  const DirectoryRecord* fRecord = nullptr;
  std::vector<char> fPacked, fPlain;
  std::unique_ptr<inflate_state> fInflate;
  int64_t fFastAt = -1;  // the fast inflation's place in the archive, for the progress
};

bool Expander::Report(bool force, int64_t at) {
  // Where the reader is in the file: past the bytes in front of the zip, never past the file's end
  // (the end records it reads last may be longer than the file's own).
  fProgress.bytesDone = std::min(fProgress.bytesTotal, fView.start + (at >= 0 ? at : archive_filter_bytes(fArchive, -1)));
  if (!fOptions.progress || (!force && fProgress.bytesDone - fLastReport < kProgressStep)) return true;
  fLastReport = fProgress.bytesDone;
  if (fOptions.progress(fProgress)) return true;
  fResult.cancelled = true;
  return false;
}

std::string Joined(const std::vector<std::string>& parts, size_t count) {
  std::string path;
  for (size_t k = 0; k < count; ++k) {
    if (k > 0) path += '/';
    path += parts[k];
  }
  return path;
}

std::string FolderError(int error) {
  // ELOOP: a link on the way; ENOTDIR: a file; EXDEV: a way out of the folder.
  return error == ELOOP || error == ENOTDIR || error == EXDEV ? "a link or a file stands where a folder is needed"
                                                              : Errno("cannot open folder", error);
}

// Opens the folder at path below the root, creating it and its missing parents, never through a link.
Posix::UniqueFd Expander::OpenOrCreate(const std::string& path, std::string& why) {
  Posix::UniqueFd folder = FileTree::OpenBeneath(fRoot, path);
  if (folder || errno != ENOENT) {
    if (!folder) why = FolderError(errno);
    return folder;
  }
  const size_t slash = path.rfind('/');
  Posix::UniqueFd parent;
  if (slash != std::string::npos && !(parent = OpenOrCreate(path.substr(0, slash), why))) return {};
  const int at = parent ? parent.Get() : fRoot;
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  const bool made = ::mkdirat(at, leaf.c_str(), 0755) == 0;
  if (!made && errno != EEXIST) {
    why = Errno("cannot create folder", errno);
    return {};
  }
  folder = Posix::OpenAt(at, leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!folder) why = FolderError(errno);
  // A mask that takes the owner's own rights would leave the new folder shut to the expansion.
  else if (made && (fMask & S_IRWXU) != 0)
    ::fchmod(folder.Get(), (0755 & ~fMask) | S_IRWXU);
  return folder;
}

// The folder made of the first count parts, open (created when missing); the last one is kept.
int Expander::Folder(const std::vector<std::string>& parts, size_t count, std::string& why) {
  if (count == 0) return fRoot;
  std::string path = Joined(parts, count);
  if (fFolder && path == fFolderPath) return fFolder.Get();
  fFolder.Reset();
  fFolder = OpenOrCreate(path, why);
  fFolderPath = std::move(path);
  return fFolder ? fFolder.Get() : -1;
}

// A folder entry: created in its parent (a folder entry usually comes before its content, so the
// folder is new and needs no look-up first), given the entry's mode, and kept open for its content.
bool Expander::MakeFolder(const std::vector<std::string>& parts, mode_t mode, std::string& why) {
  const int parent = Folder(parts, parts.size() - 1, why);
  if (parent < 0) return false;
  const std::string& leaf = parts.back();
  const bool made = ::mkdirat(parent, leaf.c_str(), mode) == 0;
  if (!made && errno != EEXIST) {
    why = Errno("cannot create folder", errno);
    return false;
  }
  Posix::UniqueFd folder = Posix::OpenAt(parent, leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!folder) {
    why = FolderError(errno);
    return false;
  }
  // A new folder already has the mode unless the creation mask took the owner's bits away.
  if ((!made || (mode & fMask) != 0) && ::fchmod(folder.Get(), mode) != 0) {
    why = Errno("cannot set permissions", errno);
    return false;
  }
  fFolder = std::move(folder);
  fFolderPath = Joined(parts, parts.size());
  return true;
}

// Counts written bytes against the zip-bomb limit and reports progress; false (with why) to stop.
bool Expander::Count(size_t size, std::string& why) {
  fBytesWritten += static_cast<int64_t>(size);
  const int64_t written = fRun.sharedBytesWritten
                              ? fRun.sharedBytesWritten->fetch_add(static_cast<int64_t>(size)) +
                                    static_cast<int64_t>(size)
                              : fBytesWritten;
  if (written > fMaxBytes) {
    why = "the archive expands to more than " + std::to_string(kMaxExpansionRatio) +
          " times its size; refused as a zip bomb";
    fTooLarge = true;
    return false;
  }
  // What the directory declares is what the free space was checked against.
  if (fRun.declaredBytes >= 0 && written > fRun.declaredBytes) {
    why = "the archive holds more data than its directory declares";
    fTooLarge = true;
    return false;
  }
  if (!Report(false, fFastAt)) {
    why = "stopped";
    return false;
  }
  return true;
}

// A deflated entry's data, inflated here from the place its directory record gives. Taken
// only when the record and the local header agree with the reader's header in every point used;
// otherwise nothing is read and the reader writes the entry. The data must end exactly where the
// directory says, at the announced length and checksum.
Expander::Fast Expander::InflateFast(int fd, int64_t& pos, std::string& why) {
  const DirectoryRecord* d = fRecord;
  fRecord = nullptr;
  // Not taken for encrypted entries (flags 0, 6 and 13), which the reader refuses itself.
  constexpr unsigned kEncrypted = 0x2041;
  if (!d || d->method != 8 || (d->flags & kEncrypted) != 0 || d->size < kFastInflateMinimum) return Fast::NotTaken;
  unsigned char local[30];
  if (!fView.ReadAt(reinterpret_cast<char*>(local), sizeof local, static_cast<int64_t>(d->local)) ||
      std::memcmp(local, "PK\x03\x04", 4) != 0 || Little(local + 8, 2) != 8 || (Little(local + 6, 2) & kEncrypted) != 0)
    return Fast::NotTaken;
  std::string localName(Little(local + 26, 2), '\0');
  if (!fView.ReadAt(localName.data(), localName.size(), static_cast<int64_t>(d->local) + 30) || localName != d->name)
    return Fast::NotTaken;
  const uint64_t dataAt = d->local + 30 + Little(local + 26, 2) + Little(local + 28, 2);
  if (dataAt > static_cast<uint64_t>(fView.cut) || d->packed > static_cast<uint64_t>(fView.cut) - dataAt)
    return Fast::NotTaken;
  if (Little(local + 6, 2) & 0x08) {
    // The reader checks the data against the descriptor that follows it: taken only when that
    // descriptor says what the directory says.
    unsigned char descriptor[24] = {};
    const int64_t after = static_cast<int64_t>(dataAt + d->packed);
    const auto n = static_cast<size_t>(std::min<int64_t>(sizeof descriptor, fView.cut - after));
    if (!fView.ReadAt(reinterpret_cast<char*>(descriptor), n, after)) return Fast::NotTaken;
    const unsigned char* v = Little(descriptor, 4) == 0x08074b50 ? descriptor + 4 : descriptor;
    const bool narrow = Little(v + 4, 4) == d->packed && Little(v + 8, 4) == d->size;
    const bool wide = v + 20 <= descriptor + n && Little(v + 4, 8) == d->packed && Little(v + 12, 8) == d->size;
    if (v + 12 > descriptor + n || Little(v, 4) != d->crc || !(narrow || wide)) return Fast::NotTaken;
  }

  fPacked.resize(kFastBlock);
  fPlain.resize(kFastBlock);
  if (!fInflate) fInflate = std::make_unique<inflate_state>();  // large (about 90 KB): not on the stack
  inflate_state& state = *fInflate;
  isal_inflate_init(&state);
  state.crc_flag = ISAL_GZIP_NO_HDR;  // the zip checksum of the output
  auto at = static_cast<int64_t>(dataAt);
  uint64_t left = d->packed, total = 0;
  for (;;) {
    if (state.avail_in == 0 && left > 0 && left <= UINT32_MAX) {
      // A small entry's data is usually in the block the reader read its header from.
      if (const char* cached = fView.Cached(static_cast<size_t>(left), at)) {
        state.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(cached));
        state.avail_in = static_cast<uint32_t>(left);
        at += static_cast<int64_t>(left);
        left = 0;
      }
    }
    if (state.avail_in == 0 && left > 0) {
      const auto n = static_cast<size_t>(std::min<uint64_t>(left, fPacked.size()));
      if (!fView.ReadAt(fPacked.data(), n, at)) {
        why = Errno("cannot read the archive", errno ? errno : EIO);
        return Fast::Failed;
      }
      at += static_cast<int64_t>(n);
      left -= n;
      state.next_in = reinterpret_cast<uint8_t*>(fPacked.data());
      state.avail_in = static_cast<uint32_t>(n);
    }
    state.next_out = reinterpret_cast<uint8_t*>(fPlain.data());
    state.avail_out = static_cast<uint32_t>(fPlain.size());
    if (isal_inflate(&state) < 0) {
      why = "damaged data";
      return Fast::Failed;
    }
    const size_t made = fPlain.size() - state.avail_out;
    total += made;
    if (total > d->size) {
      why = "the data is longer than its entry says";
      return Fast::Failed;
    }
    if (made > 0) {
      if (!WriteAll(fd, fPlain.data(), made, why)) return Fast::Failed;
      pos += static_cast<int64_t>(made);
      fFastAt = at;
      const bool counted = Count(made, why);
      fFastAt = -1;
      if (!counted) return Fast::Failed;
    }
    if (state.block_state == ISAL_BLOCK_FINISH) break;
    if (made == 0 && state.avail_in == 0 && left == 0) {
      why = "truncated data";
      return Fast::Failed;
    }
  }
  if (total != d->size || left != 0 || state.avail_in != 0) {
    why = "the data's length differs from its entry's";
    return Fast::Failed;
  }
  if (state.crc != d->crc) {
    why = "damaged data: wrong checksum";
    return Fast::Failed;
  }
  return Fast::Done;
}

bool Expander::WriteFile(int dir, const std::string& name, archive_entry* entry, std::string& why) {
  // Created new with its final mode (the creation mask applied as the kernel applies it), under a
  // temporary name until it is whole.
  PendingFile file(dir, ".nxpart-", SafeMode(archive_entry_perm(entry)) & ~fMask, PendingFile::Borrowed{});
  if (!file.Created()) {
    why = Errno("cannot create file", errno);
    return false;
  }
  const int fd = file.Fd();
  const int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
  int64_t pos = 0;
  bool ok = true;
  const Fast fast = InflateFast(fd, pos, why);
  if (fast == Fast::Failed) ok = false;
  for (; fast == Fast::NotTaken;) {
    const void* buf = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int r = archive_read_data_block(fArchive, &buf, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) {
      why = archive_error_string(fArchive) ? archive_error_string(fArchive) : "damaged data";
      ok = false;
      break;
    }
    if (offset != pos && ::lseek(fd, offset, SEEK_SET) < 0) {
      why = Errno("cannot seek", errno);
      ok = false;
      break;
    }
    pos = offset;
    if (declared >= 0 && (offset > declared || static_cast<int64_t>(size) > declared - offset)) {
      why = "the data is longer than its entry says";
      ok = false;
      break;
    }
    if (!WriteAll(fd, static_cast<const char*>(buf), size, why)) {
      ok = false;
      break;
    }
    pos += static_cast<int64_t>(size);
    if (!Count(size, why)) {
      ok = false;
      break;
    }
  }
  // A file ending in a hole is written up to its last data block: give it its full length.
  if (ok && archive_entry_size_is_set(entry) && archive_entry_size(entry) > pos &&
      ::ftruncate(fd, archive_entry_size(entry)) != 0) {
    why = Errno("cannot write", errno);
    ok = false;
  }
  if (ok && archive_entry_mtime_is_set(entry)) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = archive_entry_mtime(entry);
    times[0].tv_nsec = times[1].tv_nsec = archive_entry_mtime_nsec(entry);
    ::futimens(fd, times);
  }
  if (ok && !file.Commit(name)) {
    why = Errno("cannot put the file in place", errno);
    ok = false;
  }
  return ok;  // a file not committed is removed as the pending file ends
}

bool Expander::WriteLink(int dir, const std::string& name, const std::string& target, std::string& why) {
  const int error = PendingFile::PlaceLink(dir, name, target);
  if (error != 0) why = Errno("cannot put the link in place", error);
  return error == 0;
}

void Expander::Run(const std::string& archivePath, const std::string& folder) {
  fResult.cutShort = true;  // until the end of the archive is reached
  struct stat st;
  if (::stat(archivePath.c_str(), &st) != 0) {
    Fail("", Errno("cannot open the archive", errno));
    return;
  }
  fProgress.bytesTotal = static_cast<int64_t>(st.st_size);
  fMaxBytes = fProgress.bytesTotal * kMaxExpansionRatio + kExpansionSlack;
  fMask = CreationMask();
  if (folder.empty() || !MakeFolderPath(folder)) {
    Fail("", "cannot create the folder " + folder);
    return;
  }
  fRootFd = Posix::Open(folder, O_RDONLY | O_DIRECTORY);
  fRoot = fRootFd.Get();
  if (fRoot < 0) {
    Fail("", Errno("cannot open the folder", errno));
    return;
  }

  Utf8Locale utf8;
  fArchive = archive_read_new();
  if (fRun.seekable)
    archive_read_support_format_zip_seekable(fArchive);
  else
    archive_read_support_format_zip(fArchive);
  int opened = ARCHIVE_FATAL;
  if (fRun.viewTail || fRun.viewStart > 0 || fOptions.decode) {
    fView.fd = Posix::Open(archivePath, O_RDONLY);
    if (!fView.fd) {
      Fail("", Errno("cannot open the archive", errno));
      return;
    }
    fView.start = std::clamp<int64_t>(fRun.viewStart, 0, fProgress.bytesTotal);
    const int64_t shown = fProgress.bytesTotal - fView.start;
    fView.cut = fRun.viewTail ? std::clamp<int64_t>(fRun.viewCut, 0, shown) : shown;
    fView.tail = fRun.viewTail;
    if (fRun.viewTail) fDirectory = ReadDirectory(*fRun.viewTail);
    fView.decode = fOptions.decode;
    archive_read_set_callback_data(fArchive, &fView);
    archive_read_set_read_callback(fArchive, ViewSource::Read);
    archive_read_set_seek_callback(fArchive, ViewSource::Seek);
    archive_read_set_skip_callback(fArchive, ViewSource::Skip);
    opened = archive_read_open1(fArchive);
  } else {
    opened = archive_read_open_filename(fArchive, archivePath.c_str(), 1 << 16);
  }
  if (opened != ARCHIVE_OK) {
    Fail("", archive_error_string(fArchive) ? archive_error_string(fArchive) : "cannot read the archive");
    return;
  }

  bool readToEnd = false;
  int64_t given = 0;  // entries the reader gave, whatever became of them
  std::vector<std::string> parts;
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(fArchive, &entry);
    if (r == ARCHIVE_EOF) {
      readToEnd = true;
      if (!fRun.firstHeaderOnly && given < fRun.expectedEntries)
        Fail("", "damaged archive: " + std::to_string(fRun.expectedEntries) + " entries announced, " +
                     std::to_string(given) + " found");
      break;
    }
    if (r != ARCHIVE_FATAL) ++given;
    const char* rawName = entry ? archive_entry_pathname(entry) : nullptr;
    std::string name = rawName ? rawName : "";
    // Each header the reader gives is the next record of the directory; one that is not (by name)
    // ends the fast inflation for this expansion.
    fRecord = nullptr;
    if (r == ARCHIVE_RETRY) fDirectory.clear();
    if (fNextRecord < fDirectory.size()) {
      const DirectoryRecord& d = fDirectory[fNextRecord++];
      if (d.name != name)
        fDirectory.clear();
      else if (r == ARCHIVE_OK && archive_entry_size_is_set(entry) &&
               static_cast<uint64_t>(archive_entry_size(entry)) == d.size)
        fRecord = &d;
    }
    if (r == ARCHIVE_RETRY) continue;
    if (r == ARCHIVE_FATAL) {
      Fail(name, archive_error_string(fArchive) ? archive_error_string(fArchive) : "damaged archive");
      break;
    }
    if (fRun.firstHeaderOnly) {
      readToEnd = true;
      break;
    }
    ++fProgress.entriesDone;
    std::string why;
    bool ok = false;
    if (r == ARCHIVE_FAILED) {
      why = archive_error_string(fArchive) ? archive_error_string(fArchive) : "unreadable entry";
    } else if (!SplitEntryPath(name, parts, why)) {
      // refused: why says which rule
    } else if (!parts.empty() && parts[0] == "__MACOSX") {
      archive_read_data_skip(fArchive);
      if (!Report(true)) break;
      continue;
    } else if (parts.empty()) {
      ok = archive_entry_filetype(entry) == AE_IFDIR;  // the folder itself
      if (!ok) why = "no name";
    } else if (archive_entry_hardlink(entry)) {
      why = "hard links are not expanded";
    } else {
      auto type = archive_entry_filetype(entry);
      const std::string& leaf = parts.back();
      if (type == AE_IFDIR) {
        ok = MakeFolder(parts, (SafeMode(archive_entry_perm(entry)) & ~fMask) | S_IRWXU, why);
        if (ok && archive_entry_mtime_is_set(entry))
          fFolderTimes->Add(fFolderPath, {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)});
      } else if (type == AE_IFREG) {
        int dir = Folder(parts, parts.size() - 1, why);
        ok = dir >= 0 && WriteFile(dir, leaf, entry, why);
      } else if (type == AE_IFLNK) {
        const char* target = archive_entry_symlink(entry);
        if (!target || !LinkStaysInside(target, parts.size() - 1)) {
          why = std::string("link points outside the folder: ") + (target ? target : "");
        } else {
          int dir = Folder(parts, parts.size() - 1, why);
          ok = dir >= 0 && WriteLink(dir, leaf, target, why);
        }
      } else {
        why = "devices, pipes and sockets are not expanded";
      }
    }
    if (ok)
      ++fResult.entriesWritten;
    else
      Fail(name, why);
    if (fTooLarge || fResult.cancelled || !Report(true)) break;
  }
  if (readToEnd && !fResult.cancelled) {
    fProgress.bytesDone = fProgress.bytesTotal;
    if (fOptions.progress && !fOptions.progress(fProgress)) fResult.cancelled = true;
  }
  if (!fRun.folderTimes) {
    fFolder.Reset();
    fFolderTimes->Apply(fRoot);
  }
  if (fResult.cancelled && fResult.error.empty()) fResult.error = "stopped";
  fResult.cutShort = !readToEnd && !fResult.cancelled;
  fResult.ok = readToEnd && !fResult.cancelled && fResult.entriesFailed == 0;
}

}  // namespace

void FolderTimes::Add(std::string path, const timespec& modified) {
  std::lock_guard<std::mutex> lock(fLock);
  fFolders.emplace_back(std::move(path), modified);
}

void FolderTimes::Apply(int root) {
  std::lock_guard<std::mutex> lock(fLock);
  for (const auto& [path, modified] : fFolders) {
    const Posix::UniqueFd folder = FileTree::OpenBeneath(root, path);
    const timespec times[2] = {modified, modified};
    if (folder) ::futimens(folder.Get(), times);
  }
  fFolders.clear();
  fFolders.shrink_to_fit();
}

ExpandResult ExpandRun(const std::string& archivePath, const std::string& folder, const ExpandOptions& options,
                       const RunOptions& run) {
  ExpandResult result;
  Expander(options, run, result).Run(archivePath, folder);
  return result;
}

ExpandResult ExpandZip(const std::string& archivePath, const std::string& folder, const ExpandOptions& options) {
  RunOptions run;
  if (const Posix::UniqueFd file = Posix::Open(archivePath, O_RDONLY | O_NONBLOCK)) {
    const Survey survey = SurveyZip(file.Get(), options.decode);
    if (std::string refused = Refusal(survey, folder); !refused.empty()) return Refused(std::move(refused));
    run.expectedEntries = survey.expected;
    run.declaredBytes = survey.declared;
    Frame(survey, run);
  }
  return ExpandRun(archivePath, folder, options, run);
}

ExpandResult Refused(std::string why) {
  ExpandResult result;
  result.cutShort = true;
  result.error = std::move(why);
  return result;
}

void PinLocalTimeZone() {
  if (!std::getenv("TZ")) ::setenv("TZ", ":/etc/localtime", 0);
  ::tzset();
}

}  // namespace Archive
