// A payload split over several media: the pieces are joined, one disc after another, into the
// (still scrambled) archive.
#include "TolvStubWindow.h"

#include "Captions.h"
#include "Clipboard.h"
#include "EventLoop.h"
#include "FileTree.h"
#include "GlobalsNyMessages.h"
#include "GlobalsNyPaths.h"
#include "Media.h"
#include "MouseCursor.h"
#include "MsgBox.h"
#include "PendingFile.h"
#include "PosixFile.h"
#include "Quit.h"
#include "Shell.h"
#include "Streams.h"
#include "Text.h"
#include "ViewConstFiles.h"
#include "ViewConstPaths.h"
#include "YieldPoint.h"

#include <fcntl.h>

#include <chrono>
#include <vector>

namespace {

// The piece numbered n in the base folder, else "Data#End" there (done then set); "" when neither
// is present yet.
std::string NextPiece(const std::string& baseFolder, int64_t n, bool& done) {
  std::string candidate = baseFolder + "Data#" + std::to_string(n);
  if (ViewConst::FileExists(candidate)) return candidate;
  candidate = baseFolder + "Data#End";
  if (!ViewConst::FileExists(candidate)) return "";
  done = true;
  return candidate;
}

// Pieces can be as large as a disc: each goes through one buffer of this size.
constexpr size_t kJoinBufferSize = 1 << 20;

// The event loop's turn between blocks: often enough that the window repaints and a Quit (the
// button, a signal) ends a join of pieces as large as a disc within a block, not at its end.
class LoopTurns {
public:
  // Lets the event loop run when the last turn is long enough ago; a quit meanwhile is thrown.
  void Take() {
    const auto now = std::chrono::steady_clock::now();
    if (now - fLast < kEvery) return;
    fLast = now;
    EventLoop::DoEvents(0);
  }

private:
  static constexpr std::chrono::milliseconds kEvery{50};
  std::chrono::steady_clock::time_point fLast = std::chrono::steady_clock::now();
};

// Appends the whole file at path to out through buffer, the event loop taking its turns. False
// when it cannot be read to its end or out refuses a write. A piece that ends before the length
// it had when opened was cut short while being read (a medium pulled, a copy still running): its
// bytes are not the payload's.
bool AppendPiece(const std::string& path, int out, std::vector<char>& buffer, LoopTurns& turns) {
  Posix::UniqueFd in = Posix::Open(path, O_RDONLY);
  if (!in) return false;
  Posix::FileStatus status;
  if (!Posix::Status(in.Get(), status)) return false;
  int64_t total = 0;
  for (;;) {
    turns.Take();
    size_t got = 0;
    if (!Posix::ReadAll(in.Get(), buffer.data(), buffer.size(), got)) return false;
    if (got == 0) return total >= status.size;
    total += static_cast<int64_t>(got);
    if (!Posix::WriteAll(out, buffer.data(), got)) return false;
  }
}

// The wait cursor stays on while the pieces are joined, the disc question included, and goes
// however the join ends.
struct WaitCursor {
  WaitCursor() { MouseCursor::SetWait(); }
  ~WaitCursor() { MouseCursor::SetDefault(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

bool TolvStubWindow::UsableHandOver(const std::string& text) {
  return !text.empty() && text.front() == '/' && text.back() == '/' && text.find('\0') == std::string::npos &&
         (text == "/" || ViewConst::DirectoryExists(text));
}

bool TolvStubWindow::CombineSplitSetup(const std::string& firstPiecePath, const std::string& archivePath,
                                       const std::function<bool(int fd)>& claim) {
  WaitCursor cursor;
  const std::string baseFolder = Clipboard().Text();

  const std::string name = ViewConst::ExtractFileName(archivePath);
  Posix::UniqueFd folder = Posix::Open(ViewConst::ExtractFilePath(archivePath), O_RDONLY | O_DIRECTORY);
  if (!folder || !Posix::IsSingleName(name)) return false;
  // A leftover at the name goes without being opened; an item that stays is never joined into.
  FileTree::DeleteItemAt(folder.Get(), name);
  if (!UsableHandOver(baseFolder)) return false;
  // The same file as the single archive's copy makes: the pieces are the scrambled archive. Until
  // it is whole, whatever ends the join (an unreadable piece, a full disk, No, a quit while the
  // question is up) removes it, so that no half archive looks like the payload.
  PendingFile out(folder.Get(), ".nxpart-", 0600);
  if (!out.Created()) return false;

  std::vector<char> buffer(kJoinBufferSize);
  LoopTurns turns;
  if (!AppendPiece(firstPiecePath, out.Fd(), buffer, turns)) return false;
  if (SourceFolderIsCD(baseFolder)) EjectCD();

  int64_t n = 2;
  bool done = false;
  while (!done) {
    const std::string candidate = NextPiece(baseFolder, n, done);
    if (!candidate.empty()) {
      if (!AppendPiece(candidate, out.Fd(), buffer, turns)) return false;
      if (SourceFolderIsCD(baseFolder)) EjectCD();
      ++n;
    } else if (!GlobalsNy::YesNoDlg(Caption(Captions::kNextDisc))) {
      Quit(0);
    }
    YieldPoint();
  }
  if (claim && !claim(out.Fd())) return false;
  return out.Commit(name, PendingFile::Sync::kNo, PendingFile::Place::kNew);
}

void TolvStubWindow::CombineSplitSetupX(const std::string& firstPiecePath, const std::string& archivePath) {
  WaitCursor cursor;
  const std::string baseFolder = Clipboard().Text();

  std::string joined;
  std::string piece;
  ViewConst::DataFileRead(firstPiecePath, piece);
  joined += piece;
  if (SourceFolderIsCD(baseFolder)) EjectCD();

  std::string lastPiece = firstPiecePath;
  int64_t n = 2;
  bool done = false;
  while (!done) {
    const std::string candidate = NextPiece(baseFolder, n, done);
    if (!candidate.empty()) {
      ViewConst::DataFileRead(candidate, piece);
      joined += piece;
      lastPiece = candidate;
      if (SourceFolderIsCD(baseFolder)) EjectCD();
      ++n;
    } else if (!GlobalsNy::YesNoDlg(Caption(Captions::kNextDisc))) {
      Quit(0);
    }
    YieldPoint();
  }

  if (!Text::EqualsNoCase(ViewConst::ExtractFileName(lastPiece), "Data#End")) return;
  auto archive = GlobalsNy::MyGetFolderItem(archivePath);
  if (!archive) return;
  if (archive->Exists()) archive->Delete();
  if (auto out = archive->CreateBinaryFile()) {
    if (!out->Write(joined) || !out->Close()) archive->Delete();
  }
}

void TolvStubWindow::EjectCD() {
  Shell sh;
  sh.Execute("/usr/bin/drutil tray eject -drive internal");
}

bool TolvStubWindow::SourceFolderIsCD(const std::string& folderPath) {
  return Media::IsOpticalDisc(folderPath);
}
