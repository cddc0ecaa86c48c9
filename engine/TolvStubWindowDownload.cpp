// Downloads of option archives: fetched over HTTP, saved next to the folder they belong in,
// expanded there and removed.
#include "TolvStubWindow.h"

#include "GlobalsNy.h"
#include "GlobalsNyHttp.h"
#include "MsgBox.h"
#include "PendingFile.h"
#include "RunRegistry.h"
#include "ViewConst.h"

#include <fcntl.h>

namespace {
constexpr int64_t kTimeoutSeconds = 60;
constexpr int64_t kSmallestArchive = 10000;
const std::string kDownloadPrefix = ".nxdownload-";
}  // namespace

bool TolvStubWindow::DownloadURL(const std::string& url, const std::string& fileName, const std::string& destDir,
                                 bool moveFlag) {
  (void)moveFlag;  // the merge that follows does not depend on a rename of the base path
  std::string downloadFolder = ViewConst::MyExtractFilePath(destDir);
  std::string archivePath = downloadFolder + "/" + fileName;
  // A name that is no file name ("" from a URL ending in "/", "." or "..") would make the archive path
  // the download folder or its parent; nothing there may be deleted or overwritten.
  bool nameUsable = !fileName.empty() && fileName != "." && fileName != "..";

  // The body goes to disk as it arrives, under a temporary name in the download folder, so an
  // archive of any size costs no memory; it takes the archive's name only once the whole answer is
  // in. Whatever ends the download early (a cut, a time-out, a full disk, a quit) removes it. Where
  // no file can be made the answer is still fetched, so a failed download is reported as such first.
  // Downloads that a killed run left in this folder go first.
  if (Posix::UniqueFd folder = Posix::Open(downloadFolder, O_RDONLY | O_DIRECTORY))
    RunRegistry::SweepGone(folder.Get(), kDownloadPrefix);
  PendingFile file(nameUsable ? downloadFolder : std::string(), kDownloadPrefix);
  int64_t length = GlobalsNy::HttpGetToFile(url, file.Writer(), kTimeoutSeconds);
  if (length < kSmallestArchive) {
    file.Discard();
    MsgBox("Setup file download failed.");
    return false;
  }

  // Replaces an earlier file of the archive's name. The archive stays the user's own: opened to all
  // users it could be swapped by anyone before it is expanded into the installation.
  if (!file.Commit(fileName)) {
    MsgBox("Install of download failed.  Check account permissions.");
    return false;
  }

  bool result = ViewConst::ZipFileToFolder(archivePath, destDir, false);
  ViewConst::DeleteFile(archivePath);
  return result;
}
