#include "InstallJournal.h"

#include "FileTree.h"
#include "RunRegistry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

const std::string kJournalPrefix = "journal-";
constexpr size_t kJournalLimit = 64 << 20;

// A record: its letter, three fields each ended by a NUL (a name holds no NUL), then a line feed.
void Encode(const InstallJournal::Record& r, std::string& out) {
  out += static_cast<char>(r.op);
  for (const std::string* field : {&r.folder, &r.name, &r.hidden}) {
    out += *field;
    out += '\0';
  }
  out += '\n';
}

std::vector<InstallJournal::Record> Decode(const std::string& data) {
  std::vector<InstallJournal::Record> records;
  size_t at = 0;
  while (at < data.size()) {
    InstallJournal::Record r{static_cast<InstallJournal::Op>(data[at++]), "", "", ""};
    bool whole = true;
    for (std::string* field : {&r.folder, &r.name, &r.hidden}) {
      const size_t end = data.find('\0', at);
      if (end == std::string::npos) {
        whole = false;
        break;
      }
      *field = data.substr(at, end - at);
      at = end + 1;
    }
    if (!whole || at >= data.size() || data[at] != '\n') break;  // cut short by a kill
    ++at;
    records.push_back(std::move(r));
  }
  return records;
}

}  // namespace

InstallJournal::InstallJournal(const std::string& basePath, dev_t dev, ino_t ino) {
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
  const Record base{Op::kBase, std::to_string(dev) + ":" + std::to_string(ino), basePath, BootId()};
  // The journal itself must outlive a power cut before anything it speaks of is done.
  if (!Append({base}, true) || ::fsync(fFolder.Get()) != 0) Remove();
}

bool InstallJournal::Append(const std::vector<Record>& records, bool sync) {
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
  journal.fRecords = Decode(data);
  return journal;
}

std::vector<std::string> InstallJournal::Names(int folderFd) {
  std::vector<std::string> names, journals;
  FileTree::ListNames(folderFd, names);
  for (const std::string& name : names)
    if (!RunRegistry::RunOf(name, kJournalPrefix).empty()) journals.push_back(name);
  return journals;
}

std::string InstallJournal::BootId() {
  std::string id;
  if (Posix::UniqueFd file = Posix::Open("/proc/sys/kernel/random/boot_id", O_RDONLY)) Posix::ReadToEnd(file.Get(), id);
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}
