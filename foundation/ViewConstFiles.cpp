#include "ViewConstFiles.h"

#include "FileTree.h"
#include "GlobalsNyPaths.h"
#include "Streams.h"
#include "Text.h"
#include "Ticks.h"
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
  // By descriptor, without opening anything to others: a shell chmod per item, walked by path,
  // let anyone swap a folder for a link in the moment between the look and the descent.
  FileTree::RemoveTree(item->NativePath(), YieldPoint);
}

void OwnerFullAccess(const std::string& path) {
  auto item = MyGetFolderItem(path);
  if (item) FileTree::AddOwnerAccess(item->NativePath());
}

bool CopyFolder(const std::string& source, const std::string& target) {
  auto from = MyGetFolderItem(source);
  auto to = MyGetFolderItem(target);
  if (!from || !to) return false;
  to->CreateAsFolder();
  const int64_t count = from->Count();
  // Items joined to a target that is not a folder would land beside it under run-together names.
  if (count > 0 && !to->Directory()) return false;
  const std::string base = MyAbsolutePath(to);
  bool result = true;
  for (int64_t n = count; n >= 1; --n) {
    auto entry = from->TrueItem(n);
    if (entry && entry->Alias()) {
      // Copied as a link: following it could lead back into a folder being copied, without end.
      entry->CopyFileTo(FolderItem(base + entry->Name()));
      if (entry->LastErrorCode() != 0) result = false;
    } else if (auto item = from->Item(n)) {
      const std::string dest = base + item->Name();
      if (item->Directory()) {
        if (!CopyFolder(MyAbsolutePath(item), dest)) result = false;
      } else {
        item->CopyFileTo(FolderItem(dest));
        if (item->LastErrorCode() != 0) result = false;
      }
    }
    YieldPoint();
  }
  return result;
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
  if (item.Exists()) item.SetVisible(false);
}

}  // namespace ViewConst
