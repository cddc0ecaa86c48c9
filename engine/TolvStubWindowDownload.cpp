// Downloads of option archives: fetched over HTTP, saved next to the folder they belong in,
// expanded there and removed.
#include "TolvStubWindow.h"

#include "GlobalsNy.h"
#include "GlobalsNyHttp.h"
#include "MsgBox.h"
#include "Streams.h"
#include "ViewConst.h"

namespace {
constexpr int64_t kTimeoutSeconds = 60;
constexpr size_t kSmallestArchive = 10000;
}  // namespace

bool TolvStubWindow::DownloadURL(const std::string& url, const std::string& fileName, const std::string& destDir,
                                 bool moveFlag) {
  (void)moveFlag;  // the merge that follows does not depend on a rename of the base path
  std::string answer = GlobalsNy::HttpGet(url, kTimeoutSeconds);
  // One character per byte: the answer carries no text encoding.
  if (answer.size() < kSmallestArchive) {
    MsgBox("Setup file download failed.");
    return false;
  }

  std::string downloadFolder = ViewConst::MyExtractFilePath(destDir);
  std::string archivePath = downloadFolder + "/" + fileName;
  // A name that is no file name ("" from a URL ending in "/", "." or "..") would make the archive path
  // the download folder or its parent; nothing there may be deleted or overwritten.
  bool nameUsable = !fileName.empty() && fileName != "." && fileName != "..";
  if (nameUsable && ViewConst::FileExists(archivePath)) ViewConst::DeleteFile(archivePath);

  std::optional<FolderItem> item = nameUsable ? GlobalsNy::MyGetFolderItem(archivePath) : std::nullopt;
  std::unique_ptr<BinaryStream> stream = item ? item->CreateBinaryFile() : nullptr;
  bool written = stream && stream->Write(answer);
  written = stream && stream->Close() && written;
  if (!written) {
    // A half-written archive (a full disk) is not left behind to fail later in the expansion.
    if (stream) ViewConst::DeleteFile(archivePath);
    MsgBox("Install of download failed.  Check account permissions.");
    return false;
  }
  answer = std::string();  // the body is on disk now; free it before the expansion
  // Not opened to all users: a world-writable archive could be swapped by anyone before it is
  // expanded into the installation, and it is deleted right after.

  bool result = ViewConst::ZipFileToFolder(archivePath, destDir, false);
  ViewConst::DeleteFile(archivePath);
  return result;
}
