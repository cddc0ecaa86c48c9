#include "InstallJournal.h"

#include "FileTree.h"
#include "RunRegistry.h"

#include <fcntl.h>
#include <isa-l/crc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

const std::string InstallJournal::kAsidePrefix = ".nxaside-";
const std::string InstallJournal::kStagePrefix = ".nxstage-";

namespace {

using Op = InstallJournal::Op;
using Record = InstallJournal::Record;

const std::string kJournalPrefix = "journal-";
constexpr size_t kJournalLimit = 64 << 20;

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

bool ReadField(const std::string& text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    unsigned value = 0;
    if (std::sscanf(text.substr(i + 1, 2).c_str(), "%2x", &value) != 1) return false;
    out += static_cast<char>(value);
    i += 2;
  }
  return true;
}

// "<op> <folder> <name> <hidden> <dev>:<ino> <checksum of all before it, 8 hex digits>\n"
void Encode(const Record& r, std::string& out) {
  const size_t start = out.size();
  out += static_cast<char>(r.op);
  for (const std::string* field : {&r.folder, &r.name, &r.hidden}) {
    out += ' ';
    AppendField(out, *field);
  }
  out += ' ' + std::to_string(r.id.dev) + ':' + std::to_string(r.id.ino) + ' ';
  char sum[9];
  std::snprintf(sum, sizeof sum, "%08x", Checksum(out.data() + start, out.size() - start - 1));
  out += sum;
  out += '\n';
}

bool ParseNumber(const std::string& text, uint64_t& out) {
  if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  out = std::stoull(text);
  return true;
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

// The records of a journal's bytes up to a last line cut short; damage says where the first whole
// line that is not a sound record stands, and nothing after it is read.
std::vector<Record> Decode(const std::string& data, const std::string& runId, std::string& damage) {
  std::vector<Record> records;
  for (size_t at = 0, n = 1;; ++n) {
    const size_t end = data.find('\n', at);
    if (end == std::string::npos) break;  // cut short by a kill, or nothing more
    const std::string line = data.substr(at, end - at);
    at = end + 1;
    std::vector<std::string> parts;
    for (size_t from = 0;;) {
      const size_t space = line.find(' ', from);
      parts.push_back(line.substr(from, space == std::string::npos ? std::string::npos : space - from));
      if (space == std::string::npos) break;
      from = space + 1;
    }
    Record r{Op::kBase, "", "", "", {}};
    char sum[9];
    const size_t colon = parts.size() == 6 ? parts[4].find(':') : std::string::npos;
    bool whole = colon != std::string::npos && parts[0].size() == 1 && parts[5].size() == 8 &&
                 ReadField(parts[1], r.folder) && ReadField(parts[2], r.name) && ReadField(parts[3], r.hidden) &&
                 ParseNumber(parts[4].substr(0, colon), r.id.dev) && ParseNumber(parts[4].substr(colon + 1), r.id.ino);
    if (whole) {
      std::snprintf(sum, sizeof sum, "%08x", Checksum(line.data(), line.size() - 9));
      r.op = static_cast<Op>(parts[0][0]);
      whole = parts[5] == sum && Sound(r, records.empty(), runId);
    }
    if (!whole) {
      damage = "record " + std::to_string(n) + " is damaged or not one of ours";
      break;
    }
    records.push_back(std::move(r));
  }
  return records;
}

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
  const std::string runId = RunRegistry::RunOf(name, kJournalPrefix);
  if (runId.empty()) return journal;
  journal.fFile = RunRegistry::TakeEnded(folderFd, name);
  if (!journal.fFile) return journal;
  Posix::FileStatus status;
  std::string data;
  if (!Posix::Status(journal.fFile.Get(), status) || status.size > static_cast<int64_t>(kJournalLimit) ||
      !Posix::ReadToEnd(journal.fFile.Get(), data)) {
    journal.fFile.Reset();
    return journal;
  }
  journal.fFolder = Posix::UniqueFd(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
  journal.fName = name;
  journal.fRecords = Decode(data, runId, journal.fDamage);
  return journal;
}

std::vector<std::string> InstallJournal::Names(int folderFd) {
  std::vector<std::string> names, journals;
  FileTree::ListNames(folderFd, names);
  for (const std::string& name : names)
    if (!RunRegistry::RunOf(name, kJournalPrefix).empty()) journals.push_back(name);
  return journals;
}
