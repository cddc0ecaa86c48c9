#pragma once
// A file that is written under a temporary name in a folder and takes its final name only once it
// is whole. Until then, and whenever that fails, it is removed when the object ends, whatever ends
// it (an error, a return, a quit unwinding through the caller). The folder is opened once; the file
// is made, renamed and removed relative to that descriptor, never through a link.

#include "PosixFile.h"

#include <string>

class PendingFile {
public:
  // A new, empty file (mode 0600, never over an existing item) named prefix + process id + a
  // counter, in folder. Created() is false when the folder is missing or refuses it.
  explicit PendingFile(const std::string& folder, const std::string& prefix = ".nxpart-");
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  bool Created() const { return fFile.Valid(); }
  // The temporary name, "" when nothing was created.
  const std::string& TemporaryName() const { return fName; }
  // A descriptor of its own on the file, for a writer that may outlive this object; invalid when
  // no file was created.
  Posix::UniqueFd Writer() const;
  // Renames the file to name (one path component) in the same folder, replacing a file there.
  // False when it cannot (no file, a folder in the way, an unusable name); the file is then removed.
  bool Commit(const std::string& name);
  // Removes the file now (when it was not committed).
  void Discard();

private:
  Posix::UniqueFd fFolder;
  Posix::UniqueFd fFile;
  std::string fName;
};
