#include "PendingFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

PendingFile::PendingFile(const std::string& folder, const std::string& prefix) {
  fFolder = Posix::Open(folder, O_RDONLY | O_DIRECTORY);
  if (!fFolder) return;
  // A name already taken (left by someone else, or planted) is passed over, never reused.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = Posix::UniqueName(prefix);
    fFile = Posix::OpenAt(fFolder.Get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fFile) {
      fName = name;
      return;
    }
    if (errno != EEXIST) return;
  }
}

PendingFile::~PendingFile() { Discard(); }

Posix::UniqueFd PendingFile::Writer() const {
  if (!fFile) return {};
  return Posix::UniqueFd(::fcntl(fFile.Get(), F_DUPFD_CLOEXEC, 0));
}

bool PendingFile::Commit(const std::string& name) {
  if (!fFile) return false;
  if (!Posix::IsSingleName(name) || ::renameat(fFolder.Get(), fName.c_str(), fFolder.Get(), name.c_str()) != 0) {
    Discard();
    return false;
  }
  fFile.Close();
  fName.clear();
  return true;
}

void PendingFile::Discard() {
  if (!fName.empty()) ::unlinkat(fFolder.Get(), fName.c_str(), 0);
  fName.clear();
  fFile.Close();
}
