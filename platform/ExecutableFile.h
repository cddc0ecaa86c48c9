#pragma once
// The running application's executable file, as the framework's Application.ExecutableFile gives it.

#include "FolderItem.h"

#include <optional>
#include <string>

namespace ExecutableFile {

// The real executable of this process (/proc/self/exe), unless a test has pointed it elsewhere.
std::optional<FolderItem> Get();
// Tests point the application at an executable inside a test bundle while the object lives; the
// executable in place before comes back when it ends.
class ScopedOverride {
public:
  explicit ScopedOverride(std::string path);
  ~ScopedOverride();
  ScopedOverride(const ScopedOverride&) = delete;
  ScopedOverride& operator=(const ScopedOverride&) = delete;

private:
  std::string fPrevious;
};

}  // namespace ExecutableFile
