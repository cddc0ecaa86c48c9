#include "InstallJournal.h"

#include "FileTree.h"
#include "RunRegistry.h"

#include <fcntl.h>
#include <isa-l/crc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>
#include <stdexcept>
#include <unordered_map>

const std::string InstallJournal::kAsidePrefix = ".nxaside-";
const std::string InstallJournal::kStagePrefix = ".nxstage-";

namespace {

using Op = InstallJournal::Op;
using Record = InstallJournal::Record;

// Some four million records: a merge of over a million items. A start holds it in about its size.
constexpr size_t kDefaultLimit = size_t{256} << 20;
static_assert(kDefaultLimit <= UINT32_MAX, "a line's start must fit the index's 32 bits");

// The longest line of a record that may follow a plan: the run's own file (kOwnFile) under a name of
// 255 bytes, each %-encoded, and seven numbers of 20 digits; a decision has no name at all.
constexpr size_t kNumbersField = 8 * 20 + 7;
constexpr size_t kOwnFileLine = 1 + 1 + 1 + 3 * 255 + 1 + 1 + kNumbersField + 1 + 8 + 1;
constexpr size_t kDecisionLine = 1 + 4 + kNumbersField + 1 + 8 + 1;
// The run's decision, a settling's should the run's not have gone in, the undo's restoring, and far
// more of the run's own files than it makes after its plan (an archive or two).
constexpr size_t kTailBytes = size_t{16} << 10;
static_assert(3 * kDecisionLine + 16 * kOwnFileLine <= kTailBytes);

// The shortest whole line of a set-aside, placement or file of the run's ("p  a  0:1 <checksum>"):
// every record but the base, the plan's end and a decision is at least this long.
constexpr size_t kShortestItemLine = 19;

std::atomic<size_t> gLimit{kDefaultLimit};

const std::string kJournalPrefix = "journal-";

uint32_t Checksum(const char* data, size_t size) {
  return crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(data), size);
}

void WriteHex8(uint32_t value, char* out) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = 7; i >= 0; --i, value >>= 4) out[i] = kHex[value & 15];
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

void AppendNumber(std::string& out, uint64_t number) {
  char digits[20];
  const auto result = std::to_chars(digits, digits + sizeof digits, number);
  out.append(digits, result.ptr);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ReadField(std::string_view text, std::string& out) {
  if (text.find('%') == std::string_view::npos) {
    out.assign(text);
    return true;
  }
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

// "<op> <folder> <name> <hidden> <dev>:<ino>:<birth>:<handle>:<kind>:<size>:<mtime>[:<sum>] <checksum
// of all before it, 8 hex digits>\n"; mtime as the 64 bits of its two's complement, the sum only
// where there is one.
void Encode(const Record& r, std::string& out) {
  const size_t start = out.size();
  out += static_cast<char>(r.op);
  for (const std::string* field : {&r.folder, &r.name, &r.hidden}) {
    out += ' ';
    AppendField(out, *field);
  }
  const uint64_t numbers[] = {r.id.dev, r.id.ino, r.id.birth, r.id.handle, r.sign.kind, r.sign.size,
                              static_cast<uint64_t>(r.sign.mtime)};
  char separator = ' ';
  for (const uint64_t number : numbers) {
    out += separator;
    AppendNumber(out, number);
    separator = ':';
  }
  if (r.sign.sum) {
    out += ':';
    AppendNumber(out, r.sign.sum);
  }
  out += ' ';
  char sum[8];
  WriteHex8(Checksum(out.data() + start, out.size() - start - 1), sum);
  out.append(sum, sizeof sum);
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
  char sum[8];
  WriteHex8(Checksum(line.data(), line.size() - 9), sum);
  return std::memcmp(line.data() + line.size() - 8, sum, sizeof sum) == 0;
}

// Splits text at each separator into at most max parts; 0 when there would be more.
size_t Split(std::string_view text, char separator, std::string_view* parts, size_t max) {
  for (size_t count = 0, from = 0; count < max; ++count) {
    const size_t at = text.find(separator, from);
    parts[count] = text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
    if (at == std::string_view::npos) return count + 1;
    from = at + 1;
  }
  return 0;
}

// The fields of a line without its line feed into out, whose strings are reused; out is left
// half-written when they are not a record's.
bool Parse(std::string_view line, Record& out) {
  std::string_view parts[6];
  if (Split(line, ' ', parts, 6) != 6 || parts[0].size() != 1) return false;
  switch (static_cast<Op>(parts[0][0])) {
    case Op::kBase: case Op::kStage: case Op::kAside: case Op::kPlace: case Op::kHeld: case Op::kOwnFile:
    case Op::kPlanned: case Op::kDurable: case Op::kUndoing: case Op::kRestoring: case Op::kSettled:
      out.op = static_cast<Op>(parts[0][0]);
      break;
    default:
      return false;
  }
  if (!ReadField(parts[1], out.folder) || !ReadField(parts[2], out.name) || !ReadField(parts[3], out.hidden)) return false;
  // Journals of earlier versions of this program give two numbers (no birth time) or three; a sum
  // makes eight, and is never 0.
  std::string_view numbers[8];
  const size_t count = Split(parts[4], ':', numbers, 8);
  if (count != 2 && count != 3 && count != 7 && count != 8) return false;
  uint64_t values[8] = {};
  for (size_t i = 0; i < count; ++i)
    if (!ParseNumber(numbers[i], values[i])) return false;
  if (values[4] > 4 || (count == 8 && values[7] == 0)) return false;
  out.id = {values[0], values[1], values[2], values[3]};
  out.sign = {static_cast<uint8_t>(values[4]), values[5], static_cast<int64_t>(values[6]), values[7]};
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

// The base folder's disk, as "uuid:1234-ABCD" or "": printable, without "/", short.
bool IsDiskField(const std::string& disk) {
  if (disk.empty()) return true;
  return disk.size() <= 200 && Posix::IsSingleName(disk) &&
         std::all_of(disk.begin(), disk.end(), [](char c) { return c >= ' ' && c <= '~'; });
}

bool IsOurs(const std::string& name, const std::string& prefix, const std::string& runId) {
  return Posix::IsSingleName(name) && RunRegistry::RunOf(name, prefix) == runId;
}

// Whether a record has the shape this program writes: every path is a single name or a relative
// path of them, every hidden and staging name one of this run's. Where it stands is Order's to say.
bool Sound(const Record& r, const std::string& runId) {
  switch (r.op) {
    case Op::kBase:
      return r.folder.empty() && !r.name.empty() && r.name[0] == '/' && IsDiskField(r.hidden) && r.id.Known();
    case Op::kStage:
      return r.folder.empty() && IsOurs(r.name, InstallJournal::kStagePrefix, runId) && r.hidden.empty();
    case Op::kAside:
      return IsFolderField(r.folder) && Posix::IsSingleName(r.name) &&
             IsOurs(r.hidden, InstallJournal::kAsidePrefix, runId) && r.id.Known();
    case Op::kPlace:
      return IsFolderField(r.folder) && Posix::IsSingleName(r.name) && r.hidden.empty() && r.id.Known();
    case Op::kHeld:
      return !r.folder.empty() && IsFolderField(r.folder) && Posix::IsSingleName(r.name) && r.hidden.empty() &&
             r.id.Known() && r.sign.Known();
    case Op::kOwnFile:
      return r.folder.empty() && Posix::IsSingleName(r.name) && r.hidden.empty() && r.id.Known();
    case Op::kPlanned:
    case Op::kDurable:
    case Op::kUndoing:
    case Op::kRestoring:
    case Op::kSettled:
      return r.folder.empty() && r.name.empty() && r.hidden.empty() && r.id == InstallJournal::Identity{} &&
             r.sign == InstallJournal::Sign{};
  }
  return false;
}

}  // namespace

const size_t InstallJournal::kLimit = kDefaultLimit;
const size_t InstallJournal::kTail = kTailBytes;

static_assert(std::forward_iterator<InstallJournal::List::iterator>);

InstallJournal::ScopedLimit::ScopedLimit(size_t limit) : fPrevious(gLimit.exchange(std::min(limit, kDefaultLimit))) {}

InstallJournal::ScopedLimit::~ScopedLimit() { gLimit.store(fPrevious); }

namespace {

// A hash of where an item record puts its item.
uint64_t WhereHash(const Record& r) {
  uint64_t hash = 1469598103934665603u;  // FNV-1a
  const auto mix = [&hash](const std::string& bytes) {
    for (const unsigned char byte : bytes) hash = (hash ^ byte) * 1099511628211u;
    hash = (hash ^ 0x100u) * 1099511628211u;  // past every byte: "a/" "b" is not "a" "/b"
  };
  mix(r.folder);
  mix(r.name);
  return hash;
}

// Whether each record that places or holds an item names it after the one before it in the same
// folder, as every run writes them (a folder's items in the order of their names): then none is
// recorded twice. It takes a name for each folder, not a number for each item.
class ItemOrder {
public:
  bool Take(const Record& r) {
    if (!fLast || r.folder != fFolder) {
      fFolder = r.folder;
      fLast = &fLastNames[r.folder];
    }
    if (!fLast->empty() && r.name <= *fLast) return false;
    *fLast = r.name;
    return true;
  }

private:
  std::unordered_map<std::string, std::string> fLastNames;
  std::string fFolder;
  std::string* fLast = nullptr;
};

// The number (1-based) of a record that places or holds an item another record before it places or
// holds too, 0 when there is none: no run records one item twice, and a repeated record would count
// an item of another's as the run's. For journals whose items are not in order.
size_t RepeatedItem(const InstallJournal::List& list) {
  std::vector<uint64_t> hashes;
  for (size_t i = 0; i < list.size(); ++i)
    if (list.OpAt(i) == Op::kPlace || list.OpAt(i) == Op::kHeld) hashes.push_back(WhereHash(list[i]));
  std::sort(hashes.begin(), hashes.end());
  std::vector<uint64_t> twice;
  for (size_t i = 1; i < hashes.size(); ++i)
    if (hashes[i] == hashes[i - 1] && (twice.empty() || twice.back() != hashes[i])) twice.push_back(hashes[i]);
  if (twice.empty()) return 0;
  hashes = {};
  // Equal hashes are told apart by the records themselves.
  std::vector<std::pair<std::string, std::string>> seen;
  for (size_t i = 0; i < list.size(); ++i) {
    const Op op = list.OpAt(i);
    if (op != Op::kPlace && op != Op::kHeld) continue;
    const Record r = list[i];
    if (!std::binary_search(twice.begin(), twice.end(), WhereHash(r))) continue;
    std::pair<std::string, std::string> where{r.folder, r.name};
    if (std::find(seen.begin(), seen.end(), where) != seen.end()) return i + 1;
    seen.push_back(std::move(where));
  }
  return 0;
}

}  // namespace

bool InstallJournal::Order::Take(Op op) {
  if ((records == 0) != (op == Op::kBase)) return false;
  // Once settled, a journal only goes.
  if (settled) return false;
  switch (op) {
    case Op::kPlanned:
      if (planned) return false;
      planned = true;
      break;
    case Op::kStage:
    case Op::kAside:
    case Op::kPlace:
    case Op::kHeld:
      if (planned) return false;
      break;
    case Op::kDurable:
    case Op::kUndoing:
      if (decided) return false;
      decided = true;
      undoing = op == Op::kUndoing;
      break;
    case Op::kRestoring:
      if (!undoing || restoring) return false;
      restoring = true;
      break;
    case Op::kSettled:
      if (!decided) return false;
      settled = true;
      break;
    case Op::kBase:
    case Op::kOwnFile:
      break;
    default:
      return false;
  }
  ++records;
  return true;
}

Record InstallJournal::List::operator[](size_t i) const {
  const size_t start = fStarts[i], end = i + 1 < fStarts.size() ? fStarts[i + 1] : fBytes.size();
  Record r{Op::kPlanned, "", "", "", {}, {}};
  if (end > start && Parse(std::string_view(fBytes).substr(start, end - start - 1), r)) return r;
  return {Op::kPlanned, "", "", "", {}, {}};
}

bool InstallJournal::List::FolderAt(size_t i, std::string& folder) const {
  const size_t start = fStarts[i], end = i + 1 < fStarts.size() ? fStarts[i + 1] : fBytes.size();
  const std::string_view line = std::string_view(fBytes).substr(start, end - start);
  // "<op> <folder> ...": the field between the first two spaces.
  const size_t from = line.find(' '), to = from == std::string_view::npos ? from : line.find(' ', from + 1);
  return to != std::string_view::npos && ReadField(line.substr(from + 1, to - from - 1), folder);
}

InstallJournal::InstallJournal(const std::string& basePath, const Identity& base) {
  auto held = RunRegistry::Folder();
  if (!held) return;
  fFolder = Posix::UniqueFd(::fcntl(held->Fd(), F_DUPFD_CLOEXEC, 0));
  if (!fFolder) return;
  // An id of its own: two installations of one process never take each other's names for their own.
  const std::string name = RunRegistry::MakeNew([] { return kJournalPrefix + RunRegistry::NewId() + "-0"; },
                                                [&](const std::string& candidate) {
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
      fList(std::move(other.fList)),
      fOrder(other.fOrder),
      fDamage(std::move(other.fDamage)) {}

InstallJournal& InstallJournal::operator=(InstallJournal&& other) noexcept {
  fFolder = std::move(other.fFolder);
  fFile = std::move(other.fFile);
  fName = std::move(other.fName);
  fList = std::move(other.fList);
  fOrder = other.fOrder;
  fDamage = std::move(other.fDamage);
  return *this;
}

bool InstallJournal::Append(const std::vector<Record>& records, bool sync, size_t reserve) {
  std::lock_guard<std::mutex> guard(fAppending);
  if (!fFile) {
    errno = EBADF;
    return false;
  }
  // A journal not read whole, or records where no start would read them, would lead a start astray;
  // and what goes in must decode again (Records() has no way to fail).
  Order order = fOrder;
  const auto fits = [&](const Record& r) { return r.sign.kind <= 4 && order.Take(r.op); };
  if (!fDamage.empty() || !std::all_of(records.begin(), records.end(), fits)) {
    errno = EINVAL;
    return false;
  }
  const off_t end = ::lseek(fFile.Get(), 0, SEEK_END);
  if (end < 0) return false;
  const size_t limit = gLimit.load();
  std::string& bytes = fList.fBytes;
  const size_t was = bytes.size(), lines = fList.fStarts.size();
  const auto forget = [&] {
    bytes.resize(was);
    fList.fStarts.resize(lines);
  };
  // A journal no start would read must never lead to a change on the disk; the check goes as the
  // records are encoded, so a plan far too large takes no more memory than the limit.
  const auto tooLarge = [&] { return static_cast<uint64_t>(end) + (bytes.size() - was) > limit; };
  try {
    for (const Record& r : records) {
      fList.fStarts.push_back(static_cast<uint32_t>(bytes.size()));
      Encode(r, bytes);
      if (tooLarge()) break;
    }
  } catch (const std::bad_alloc&) {
    forget();
    errno = ENOMEM;
    return false;
  } catch (const std::length_error&) {
    forget();
    errno = ENOMEM;
    return false;
  }
  const size_t added = bytes.size() - was;
  if (tooLarge() || reserve > limit - static_cast<uint64_t>(end) - added) {
    forget();
    errno = EFBIG;
    return false;
  }
  if (!Posix::WriteAll(fFile.Get(), bytes.data() + was, added) || (sync && ::fdatasync(fFile.Get()) != 0)) {
    // Whatever part did reach the file must not be read as written.
    const int error = errno;
    forget();
    // Bytes that cannot be cut off would join the next record into one damaged line: nothing more
    // goes in, and a later start reads the journal as it stands.
    if (::ftruncate(fFile.Get(), end) != 0) fDamage = "a record written in part could not be cut off";
    errno = error;
    return false;
  }
  fOrder = order;
  return true;
}

void InstallJournal::Remove() {
  if (fFile && !fName.empty()) ::unlinkat(fFolder.Get(), fName.c_str(), 0);
  fFile.Reset();
  fName.clear();
  fList = List();
  fOrder = Order();
}

bool InstallJournal::BaseOf(int folderFd, const std::string& name, Record& base) {
  if (RunOf(name).empty()) return false;
  Posix::UniqueFd file = Posix::OpenAt(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  Posix::FileStatus status;
  if (!file || !Posix::Status(file.Get(), status) || !status.regular) return false;
  // A base record's path is at most PATH_MAX bytes, each %-encoded at worst.
  std::string head(3 * 4096 + 256, '\0');
  size_t got = 0;
  if (!Posix::PreadAll(file.Get(), head.data(), head.size(), 0, got)) return false;
  head.resize(got);
  const size_t feed = head.find('\n');
  Record r{Op::kPlanned, "", "", "", {}, {}};
  if (feed == std::string::npos || !Checked(std::string_view(head).substr(0, feed)) ||
      !Parse(std::string_view(head).substr(0, feed), r) || r.op != Op::kBase || !Sound(r, RunOf(name)))
    return false;
  base = std::move(r);
  return true;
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
  const int fd = journal.fFile.Get();
  Posix::FileStatus status;
  if (!Posix::Status(fd, status) || status.size < 0) {
    journal.fDamage = "it cannot be read";
    return journal;
  }
  if (static_cast<uint64_t>(status.size) > gLimit.load()) {
    journal.fDamage = "it is larger (" + std::to_string(status.size) + " bytes) than any journal this program writes";
    return journal;
  }
  List& list = journal.fList;
  const size_t size = static_cast<size_t>(status.size);
  size_t whole = 0, got = 0;
  try {
    // With room for what a settling appends (its decision): a journal near its limit must not
    // double in memory for one more line.
    list.fBytes.reserve(size + kTail);
    list.fBytes.resize(size);
    char more = 0;
    size_t extra = 0;
    // Nothing writes to a journal taken over: one that grows meanwhile is not one of ours.
    if (!Posix::PreadAll(fd, list.fBytes.data(), size, 0, got) ||
        !Posix::PreadAll(fd, &more, 1, static_cast<off_t>(got), extra) || extra != 0) {
      journal.fList = List();
      journal.fDamage = "it cannot be read";
      return journal;
    }
    list.fBytes.resize(got);
    const char* const data = list.fBytes.data();
    // Sound lines are rarely shorter than an item's: the index is made once, to its size.
    const auto nextFeed = [&](size_t from) {
      const void* feed = std::memchr(data + from, '\n', got - from);
      return feed ? static_cast<size_t>(static_cast<const char*>(feed) - data) : got;
    };
    size_t lineFeeds = 0;
    for (size_t at = nextFeed(0); at < got; at = nextFeed(at + 1)) ++lineFeeds;
    list.fStarts.reserve(std::min(lineFeeds, got / kShortestItemLine + 3) + 8);
    // Each whole line is a record, checked by its checksum before its fields are read; damage says
    // where the first line that is not a sound record stands, and nothing after it is read.
    Record r{Op::kBase, "", "", "", {}, {}};
    ItemOrder items;
    bool inOrder = true;
    for (size_t feed; (feed = nextFeed(whole)) < got; whole = feed + 1) {
      const std::string_view line(data + whole, feed - whole);
      if (!Checked(line) || !Parse(line, r) || !Sound(r, runId) || !journal.fOrder.Take(r.op)) {
        journal.fDamage = "record " + std::to_string(list.fStarts.size() + 1) + " is damaged or not one of ours";
        break;
      }
      if (inOrder && (r.op == Op::kPlace || r.op == Op::kHeld)) inOrder = items.Take(r);
      list.fStarts.push_back(static_cast<uint32_t>(whole));
    }
    items = ItemOrder();
    if (const size_t repeated = journal.fDamage.empty() && !inOrder ? RepeatedItem(list) : 0)
      journal.fDamage = "record " + std::to_string(repeated) + " is damaged: its item is recorded before it";
    // Bytes after the last line feed are a record a kill cut short.
    list.fBytes.resize(whole);
  } catch (const std::bad_alloc&) {
    journal.fList = List();
    journal.fDamage = "it is larger (" + std::to_string(size) + " bytes) than the memory free to read it";
    return journal;
  } catch (const std::length_error&) {
    journal.fList = List();
    journal.fDamage = "it is larger (" + std::to_string(size) + " bytes) than the memory free to read it";
    return journal;
  }
  // A record a kill cut short goes before anything is appended, which would otherwise make one
  // damaged line of the two.
  if (journal.fDamage.empty() && whole < got &&
      (::ftruncate(fd, static_cast<off_t>(whole)) != 0 || ::fdatasync(fd) != 0))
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

bool InstallJournal::ParseFields(const std::string& line, Record& out) {
  Record r{Op::kBase, "", "", "", {}, {}};
  if (!Parse(line, r)) return false;
  out = std::move(r);
  return true;
}
