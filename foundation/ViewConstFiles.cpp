#include "ViewConstFiles.h"

#include "FileTree.h"
#include "GlobalsNyPaths.h"
#include "Streams.h"
#include "Text.h"
#include "Ticks.h"
#include "ViewConstGlobals.h"
#include "ViewConstPaths.h"
#include "YieldPoint.h"

#include <chrono>
#include <thread>

namespace ViewConst {

using GlobalsNy::MyGetFolderItem;

bool DirectoryExists(const std::string& path) {
  if (path.empty()) return false;
  try {
    std::string p = path;
    DropTrailingPathSeparator(p);
    auto item = MyGetFolderItem(p);
    return item && item->Directory() && item->Exists();
  } catch (...) {
    return false;
  }
}

bool FileExists(const std::string& path) {
  auto item = MyGetFolderItem(path);
  return item && item->Exists();
}

void DeleteFile(const std::string& path) {
  auto item = MyGetFolderItem(path);
  if (item && item->Exists()) item->Delete();
}

void Sleep(int64_t seconds) {
  const int64_t start = Ticks();
  while (Ticks() < start + 60 * seconds) {
    YieldPoint();
    // Idle in short steps rather than spin a core for the whole wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool RenameFile(const std::string& source, const std::string& target) {
  if (Text::Lowercase(source) == Text::Lowercase(target)) return false;
  auto from = MyGetFolderItem(source);
  if (!from || !from->Exists()) return false;
  DeleteFile(target);
  auto to = MyGetFolderItem(target);
  if (!to) return false;
  from->MoveFileTo(*to);
  // The move's own outcome decides: a folder still in the way, or a missing parent, is a failure.
  return from->LastErrorCode() == 0;
}

void DeleteFolderOrApp(const std::string& path) {
  auto item = MyGetFolderItem(path);
  if (!item) return;
  // By descriptor, without opening anything to others: the shell chmod per item and the walk by path
  // this replaced let anyone swap a folder for a link in the moment between the look and the descent.
  // Other threads get their turn at least every millisecond: a yield per item would hand a busy
  // machine's time slice away once for every file, and take many times as long as rm -rf.
  auto last = std::chrono::steady_clock::now();
  FileTree::RemoveTree(item->NativePath(), [&last] {
    const auto now = std::chrono::steady_clock::now();
    if (now - last < std::chrono::milliseconds(1)) return;
    last = now;
    YieldPoint();
  });
}

void OwnerFullAccess(const std::string& path) {
  auto item = MyGetFolderItem(path);
  if (item) FileTree::AddOwnerAccess(item->NativePath());
}

bool CopyFolder(const std::string& source, const std::string& target) {
  auto from = MyGetFolderItem(source);
  auto to = MyGetFolderItem(target);
  if (!from || !to) return false;
  // By descriptor below the two folders: a link in the target tree, or a folder swapped for one
  // while we copy, must not carry the copy out of the target.
  return FileTree::CopyFolderContents(from->NativePath(), to->NativePath(), YieldPoint);
}

bool CopyFile(const std::string& source, const std::string& target) {
  auto from = MyGetFolderItem(source);
  auto to = MyGetFolderItem(target);
  if (!from || !to) return false;
  if (to->Exists()) to->Delete();
  from->CopyFileTo(*to);
  const bool done = from->LastErrorCode() == 0 || (to->Exists() && to->Length() == from->Length());
  if (!done) return false;
  return CopyFolder(source, target);
}

bool CopyFileB(const std::string& source, const std::string& target) {
  auto from = MyGetFolderItem(source);
  auto to = MyGetFolderItem(target);
  if (!from || !to) return false;
  if (to->Exists()) {
    to->Delete();
    if (to->Exists()) DeleteFolderOrApp(target);
  }
  from->CopyFileTo(*to);
  if (from->LastErrorCode() != 0) return false;
  return CopyFolder(source, target);
}

void DataFileRead(const std::string& path, std::string& text) {
  text = "";
  auto item = MyGetFolderItem(path);
  if (!item || !item->Exists()) return;
  if (auto stream = item->OpenAsBinaryFile(false)) {
    text = stream->Read(stream->Length());
    stream->Close();
  }
}

void SetInvisible(const std::string& path) {
  if (path.empty()) return;
  FolderItem item(path);
  if (!item.Exists()) return;
  item.SetVisible(false);
  // Nothing is reported to the user: the item simply stays visible.
  if (item.LastErrorCode() != 0)
    DebugConsole("SetInvisible: " + path + " stays visible, hidden list not used (error " +
                 std::to_string(item.LastErrorCode()) + ")");
}

}  // namespace ViewConst
