#pragma once
// The grammar of the publisher's copy commands (fPostCopy), read without touching any file, so the
// two routines that carry them out and the fuzz target share one reading.

#include <string>
#include <vector>

namespace CopyCommands {

enum class Kind {
  PreInstallDelete,    // path
  PreInstallCopy,      // source ";" destination
  Delete,              // path, not empty
  CreateFolder,        // path, not empty
  AllUsersFullAccess,  // path, not empty
  Copy,                // installed item named by the key to the destination its value gives
  Error,               // empty key, or empty value where one is needed
};

struct Command {
  Kind kind = Kind::Error;
  std::string key;    // as written
  std::string value;  // between the first and a second "="
  // PreInstallDelete, Delete, CreateFolder, AllUsersFullAccess: the path (the value).
  // PreInstallCopy: the two fields of the value. Copy: source is the key (relative to the
  // installation folder), destination the one the value names.
  std::string source;
  std::string destination;
  bool hasCondition = false;  // "[folder]" at the start: copy only when that folder exists
  std::string condition;
  bool onlyWhenAbsent = false;  // "{destination}": copy only when nothing stands there
};

// Entries in order; an empty text holds none, an empty entry is an error entry.
std::vector<Command> Parse(const std::string& text);

}  // namespace CopyCommands
