// Folder creation, apart from the other file routines because it reports through the error box.
#include "ViewConstFiles.h"

#include "GlobalsNyMessages.h"
#include "GlobalsNyPaths.h"
#include "ViewConstGlobals.h"
#include "ViewConstPaths.h"
#include "YieldPoint.h"

namespace ViewConst {

using GlobalsNy::MyGetFolderItem;

void ForceDirectories(std::string path, bool showErrors) {
  DebugConsole("FD0");
  DropTrailingPathSeparator(path);
  DebugConsole("FD1");
  // An existing folder, or a path left empty once the separator is dropped, returns after FD1,
  // before gConflictType is touched.
  if (DirectoryExists(path) || path.empty()) return;
  // A relative path names no folder to create; publishers' copy commands can pass one.
  if (path[0] != '/') return;
  DebugConsole("FD2");
  std::string prefix = "/";
  bool success = true;
  DebugConsole("FD3");
  // Reset on every call that gets past the early returns, so a run without errors leaves 0 even
  // after an earlier 999.
  GlobalsNy::gConflictType = 0;
  // Raised before its first use, so the first prefix asked for is level 2; the loop ends when
  // DirectoryPathExtract gives an empty prefix or a level fails.
  int64_t level = 1;
  do {
    DebugConsole("FD4");
    ++level;
    prefix = DirectoryPathExtract(path, level);
    DebugConsole("FD4.1");
    if (!prefix.empty()) {
      DebugConsole("FD4.2");
      auto item = MyGetFolderItem(prefix);
      DebugConsole("FD4.3");
      if (item->Exists()) {
        DebugConsole("FD5");
        // A file at this level blocks every deeper one, so the loop stops after reporting it once.
        if (!item->Directory()) {
          success = false;
          if (showErrors) {
            GlobalsNy::gConflictType = 999;
            GlobalsNy::gErrorString = GlobalsNy::MyGetString(36) + prefix;
            GlobalsNy::PoseConflictDialog();
          }
        }
      } else {
        DebugConsole("FD6");
        item->CreateAsFolder();
        // Success is judged by the folder existing afterwards, not by any returned error.
        if (!item->Exists()) {
          success = false;
          if (showErrors) {
            GlobalsNy::gConflictType = 999;
            GlobalsNy::gErrorString = GlobalsNy::MyGetString(34) + gCR + gCR + prefix;
            GlobalsNy::PoseConflictDialog();
          }
        }
      }
    }
    YieldPoint();
  } while (success && !prefix.empty());
  DebugConsole("FD7");
}

}  // namespace ViewConst
