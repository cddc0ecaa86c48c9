#pragma once
// Opening a file item the way the framework's FolderItem.Launch does.
//
//   Launcher::Launch(item, activate)
//     - an item that does not exist opens nothing (False);
//     - a program (a file the user may execute) starts as a detached process with no arguments;
//     - a bundle (a folder whose name ends in ".app", any letter case) starts its executable from
//       Contents/MacOS as a detached process: the file named like the bundle without ".app", else
//       the one file there; a bundle with neither starts nothing (False);
//     - anything else (documents, plain folders) goes to the desktop's opener (DesktopOpener).
//   The result is True when the process or the opener was started; it never waits for it.
//   Detached processes inherit the environment, start in "/" and have their standard input and
//   output on /dev/null, as programs started from the desktop do. A bundle that this process
//   started and that still runs is not started again (True): like the desktop, a launch finds the
//   running application. Programs, and bundles started by others, start anew each time.
//   `activate` has no effect on this desktop; it is kept for the record.
//
// Tests replace the whole step with a recorder (ScopedOverride), which then sees every launch of
// an existing item instead of any process or opener being started.

#include "FolderItem.h"

#include <functional>
#include <optional>
#include <string>

namespace Launcher {

enum class LaunchKind { Program, Bundle, Document };

struct LaunchRequest {
  LaunchKind kind;
  std::string item;     // the item's path as given
  std::string program;  // the executable that starts (Program, Bundle); "" for a document
  bool activate;
};

bool Launch(const FolderItem& item, bool activate = true);

// What Launch would do with item, without doing it; none when the item does not exist or is a
// bundle without an executable.
std::optional<LaunchRequest> Resolve(const FolderItem& item, bool activate = true);

// The executable of a bundle folder as described above; "" when there is none.
std::string BundleExecutable(const FolderItem& bundle);

// Replaces the launch with recorder (its result becomes Launch's) while the object lives; the
// launch in place before comes back when it ends, so overrides nest.
class ScopedOverride {
public:
  explicit ScopedOverride(std::function<bool(const LaunchRequest&)> recorder);
  ~ScopedOverride();
  ScopedOverride(const ScopedOverride&) = delete;
  ScopedOverride& operator=(const ScopedOverride&) = delete;

private:
  std::function<bool(const LaunchRequest&)> fPrevious;
};

}  // namespace Launcher
