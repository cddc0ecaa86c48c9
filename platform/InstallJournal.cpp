#include "InstallJournal.h"

#include "FileTree.h"
#include "RunRegistry.h"

#include <fcntl.h>
#include <isa-l/crc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

const std::string InstallJournal::kAsidePrefix = ".nxaside-";
const std::string InstallJournal::kStagePrefix = ".nxstage-";
// Some four million records: a merge of over a million items, held in memory by the run as by the start.
const size_t InstallJournal::kLimit = size_t{256} << 20;

namespace {

using Op = InstallJournal::Op;
using Record = InstallJournal::Record;

const std::string kJournalPrefix = "journal-";
// What a start reads of a journal at a time.
constexpr size_t kReadBlock = 256 << 10;

uint32_t Checksum(const char* data, size_t size) {
  return crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(data), size);
}

// A field holds no space, line feed or other control byte: those, and "%", go as "%XX".
void AppendField(std::string& out, const std::string& field) {
  static const char kHex[] = "0123456789abcdef";
  for (const unsigned char c : field) {
    if (c <= ' ' || c == '%' || c == 0x7f) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ReadField(std::string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

// "<op> <folder> <name> <hidden> <dev>:<ino>:<birth> <checksum of all before it, 8 hex digits>\n"
void Encode(const Record& r, std::string& out) {
  const size_t start = out.size();
  out += static_cast<char>(r.op);
  for (const std::string* field : {&r.folder, &r.name, &r.hidden}) {
    out += ' ';
    AppendField(out, *field);
  }
  out += ' ' + std::to_string(r.id.dev) + ':' + std::to_string(r.id.ino) + ':' + std::to_string(r.id.birth) + ' ';
  char sum[9];
  std::snprintf(sum, sizeof sum, "%08x", Checksum(out.data() + start, out.size() - start - 1));
  out += sum;
  out += '\n';
}

// Decimal digits only, and no more than 64 bits hold: a damaged disk may give any number.
bool ParseNumber(std::string_view text, uint64_t& out) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// True when the line ends in " <8 hex digits>" that are the checksum of all before them.
bool Checked(std::string_view line) {
  if (line.size() < 10 || line[line.size() - 9] != ' ') return false;
  char sum[9];
  std::snprintf(sum, sizeof sum, "%08x", Checksum(line.data(), line.size() - 9));
  return line.substr(line.size() - 8) == sum;
}

// A relative path of single names, "" for the base folder itself.
bool IsFolderField(const std::string& folder) {
  if (folder.empty()) return true;
  for (size_t at = 0;;) {
    const size_t slash = folder.find('/', at);
    if (!Posix::IsSingleName(folder.substr(at, slash == std::string::npos ? std::string::npos : slash - at))) return false;
    if (slash == std::string::npos) return true;
    at = slash + 1;
  }
}

bool IsOurs(const std::string& name, const std::string& prefix, const std::string& runId) {
  return Posix::IsSingleName(name) && RunRegistry::RunOf(name, prefix) == runId;
}

// Whether a record has the shape this program writes for its place in the journal: every path is a
// single name or a relative path of them, every hidden and staging name one of this run's.
bool Sound(const Record& r, bool first, const std::string& runId) {
  if (first != (r.op == Op::kBase)) return false;
  switch (r.op) {
    case Op::kBase:
      return r.folder.empty() && !r.name.empty() && r.name[0] == '/' && r.hidden.empty() && r.id.Known();
    case Op::kStage:
      return r.folder.empty() && IsOurs(r.name, InstallJournal::kStagePrefix, runId) && r.hidden.empty();
    case Op::kAside:
      return IsFolderField(r.folder) && Posix::IsSingleName(r.name) &&
             IsOurs(r.hidden, InstallJournal::kAsidePrefix, runId) && r.id.Known();
    case Op::kPlace:
      return IsFolderField(r.folder) && Posix::IsSingleName(r.name) && r.hidden.empty() && r.id.Known();
    case Op::kOwnFile:
      return r.folder.empty() && Posix::IsSingleName(r.name) && r.hidden.empty() && r.id.Known();
    case Op::kPlanned:
    case Op::kDurable:
    case Op::kUndoing:
      return r.folder.empty() && r.name.empty() && r.hidden.empty() && !r.id.Known();
  }
  return false;
}

// Reads a journal's lines as they come, a block at a time: each whole line is a record, checked by its
// checksum before its fields are read; damage says where the first whole line that is not a sound
// record stands, and nothing after it is read. Bytes after the last line feed are a record a kill
// cut short.
class Decoder {
public:
  explicit Decoder(const std::string& runId) : fRunId(runId) {}
  void Feed(std::string_view block) {
    if (!fDamage.empty()) return;
    fPending.append(block.data(), block.size());
    size_t at = 0;
    for (size_t end; fDamage.empty() && (end = fPending.find('\n', at)) != std::string::npos; at = end + 1) {
      Line(std::string_view(fPending).substr(at, end - at));
      if (fDamage.empty()) fWhole += end + 1 - at;
    }
    fPending.erase(0, at);
  }
  std::vector<Record>& Records() { return fRecords; }
  std::string& Damage() { return fDamage; }
  // The bytes up to the end of the last whole record.
  uint64_t Whole() const { return fWhole; }

private:
  void Line(std::string_view line) {
    ++fLine;
    Record r{Op::kBase, "", "", "", {}};
    if (!Checked(line) || !InstallJournal::ParseFields(std::string(line), r) || !Sound(r, fRecords.empty(), fRunId)) {
      fDamage = "record " + std::to_string(fLine) + " is damaged or not one of ours";
      return;
    }
    fRecords.push_back(std::move(r));
  }

  const std::string& fRunId;
  std::string fPending;
  std::vector<Record> fRecords;
  std::string fDamage;
  uint64_t fWhole = 0;
  size_t fLine = 0;
};

}  // namespace

InstallJournal::InstallJournal(const std::string& basePath, const Identity& base) {
  auto held = RunRegistry::Folder();
  if (!held) return;
  fFolder = Posix::UniqueFd(::fcntl(held->Fd(), F_DUPFD_CLOEXEC, 0));
  if (!fFolder) return;
  const std::string name = RunRegistry::MakeNew(kJournalPrefix, [&](const std::string& candidate) {
    fFile = RunRegistry::CreateLocked(fFolder.Get(), candidate);
    return fFile ? 0 : (errno ? errno : EIO);
  });
  if (name.empty()) {
    fFile.Reset();
    return;
  }
  fName = name;
  // The journal itself must outlive a power cut before anything it speaks of is done.
  if (!Append({{Op::kBase, "", basePath, "", base}}, true) || ::fsync(fFolder.Get()) != 0) Remove();
}

InstallJournal::InstallJournal(InstallJournal&& other) noexcept
    : fFolder(std::move(other.fFolder)),
      fFile(std::move(other.fFile)),
      fName(std::move(other.fName)),
      fRecords(std::move(other.fRecords)),
      fDamage(std::move(other.fDamage)) {}

InstallJournal& InstallJournal::operator=(InstallJournal&& other) noexcept {
  fFolder = std::move(other.fFolder);
  fFile = std::move(other.fFile);
  fName = std::move(other.fName);
  fRecords = std::move(other.fRecords);
  fDamage = std::move(other.fDamage);
  return *this;
}

bool InstallJournal::Append(const std::vector<Record>& records, bool sync) {
  std::lock_guard<std::mutex> guard(fAppending);
  if (!fFile) return false;
  std::string data;
  for (const Record& r : records) Encode(r, data);
  const off_t end = ::lseek(fFile.Get(), 0, SEEK_END);
  // A journal no start would read must never lead to a change on the disk.
  if (end >= 0 && static_cast<uint64_t>(end) + data.size() > kLimit) {
    errno = EFBIG;
    return false;
  }
  if (end < 0 || !Posix::WriteAll(fFile.Get(), data.data(), data.size()) || (sync && ::fdatasync(fFile.Get()) != 0)) {
    // Whatever part did reach the file must not be read as written.
    if (end >= 0) [[maybe_unused]] const int cut = ::ftruncate(fFile.Get(), end);
    return false;
  }
  fRecords.insert(fRecords.end(), records.begin(), records.end());
  return true;
}

void InstallJournal::Remove() {
  if (fFile && !fName.empty()) ::unlinkat(fFolder.Get(), fName.c_str(), 0);
  fFile.Reset();
  fName.clear();
  fRecords.clear();
}

InstallJournal InstallJournal::TakeEnded(int folderFd, const std::string& name) {
  InstallJournal journal;
  const std::string runId = RunOf(name);
  if (runId.empty()) return journal;
  journal.fFile = RunRegistry::TakeEnded(folderFd, name);
  if (!journal.fFile) return journal;
  journal.fFolder = Posix::UniqueFd(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
  journal.fName = name;
  // Whatever it holds, it is an ended run's: kept and noted when it cannot be read, never taken
  // for a live run's.
  Posix::FileStatus status;
  if (!Posix::Status(journal.fFile.Get(), status) || status.size < 0) {
    journal.fDamage = "it cannot be read";
    return journal;
  }
  if (static_cast<uint64_t>(status.size) > kLimit) {
    journal.fDamage = "it is larger (" + std::to_string(status.size) + " bytes) than any journal this program writes";
    return journal;
  }
  Decoder decoder(runId);
  std::string block(kReadBlock, '\0');
  uint64_t read = 0;
  for (;;) {
    const ssize_t got = ::pread(journal.fFile.Get(), block.data(), block.size(), static_cast<off_t>(read));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 || read + static_cast<uint64_t>(got) > kLimit) {
      journal.fDamage = "it cannot be read";
      return journal;
    }
    if (got == 0) break;
    read += static_cast<uint64_t>(got);
    decoder.Feed(std::string_view(block.data(), static_cast<size_t>(got)));
  }
  journal.fRecords = std::move(decoder.Records());
  journal.fDamage = std::move(decoder.Damage());
  // A record a kill cut short goes before anything is appended, which would otherwise make one
  // damaged line of the two.
  if (journal.fDamage.empty() && decoder.Whole() < read &&
      (::ftruncate(journal.fFile.Get(), static_cast<off_t>(decoder.Whole())) != 0 || ::fdatasync(journal.fFile.Get()) != 0))
    journal.fDamage = "its last record, cut short, cannot be cut off";
  return journal;
}

std::vector<std::string> InstallJournal::Names(int folderFd) {
  std::vector<std::string> names, journals;
  FileTree::ListNames(folderFd, names);
  for (const std::string& name : names)
    if (!RunOf(name).empty()) journals.push_back(name);
  return journals;
}

std::string InstallJournal::RunOf(const std::string& name) { return RunRegistry::RunOf(name, kJournalPrefix); }

bool InstallJournal::ParseFields(const std::string& text, Record& out) {
  std::string_view line(text);
  std::string_view parts[6];
  size_t count = 0;
  for (size_t from = 0;; ++count) {
    const size_t space = line.find(' ', from);
    if (count == 6) return false;
    parts[count] = line.substr(from, space == std::string_view::npos ? std::string_view::npos : space - from);
    if (space == std::string_view::npos) break;
    from = space + 1;
  }
  if (count != 5 || parts[0].size() != 1) return false;
  Record r{static_cast<Op>(parts[0][0]), "", "", "", {}};
  if (!ReadField(parts[1], r.folder) || !ReadField(parts[2], r.name) || !ReadField(parts[3], r.hidden)) return false;
  std::string_view numbers[3];
  size_t n = 0;
  for (size_t from = 0;; ++n) {
    const size_t colon = parts[4].find(':', from);
    if (n == 3) return false;
    numbers[n] = parts[4].substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from);
    if (colon == std::string_view::npos) break;
    from = colon + 1;
  }
  // A journal of an earlier version of this program gives no birth time.
  if (n < 1 || !ParseNumber(numbers[0], r.id.dev) || !ParseNumber(numbers[1], r.id.ino) ||
      (n == 2 && !ParseNumber(numbers[2], r.id.birth)))
    return false;
  switch (r.op) {
    case Op::kBase: case Op::kStage: case Op::kAside: case Op::kPlace: case Op::kOwnFile:
    case Op::kPlanned: case Op::kDurable: case Op::kUndoing:
      break;
    default:
      return false;
  }
  out = std::move(r);
  return true;
}
