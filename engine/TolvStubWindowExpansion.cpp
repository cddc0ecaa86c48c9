// The main expansion: the payload archive copied (or joined) next to the target, unscrambled,
// expanded in-process, then the patch, the post-install commands and the after-install item.
#include "TolvStubWindow.h"

#include "Archive.h"
#include "Captions.h"
#include "Clipboard.h"
#include "EventLoop.h"
#include "GlobalsNyPaths.h"
#include "Launcher.h"
#include "MsgBox.h"
#include "PosixFile.h"
#include "ViewConstApplicationPath.h"
#include "System.h"
#include "Text.h"
#include "Ticks.h"
#include "ViewConstFiles.h"
#include "ViewConstGlobals.h"
#include "ViewConstPaths.h"
#include "ViewConstScrambler.h"
#include "ViewConstText.h"
#include "YesNoDialog.h"
#include "YieldPoint.h"

#include <atomic>
#include <chrono>
#include <future>

namespace {

// An archive that cannot be deleted is tried this often, a second apart, then left behind.
constexpr int kArchiveDeleteAttempts = 10;

// The installation folder's name must name one folder inside the chosen one: anything else would
// make the old-installation step delete the chosen folder itself or a folder outside it.
bool SafeFolderName(const std::string& name) { return Posix::IsSingleName(name); }

}  // namespace

void TolvStubWindow::ExpandFolder() {
  fPayloadInstalled = false;
  InfoBtn->SetVisible(false);

  std::string singleArchivePath;
  std::string firstPiecePath;
  std::optional<FolderItem> afterInstallItem;
  if (const auto resources = ViewConst::BundleResourcesFolder()) {
    const std::string resourcesPath = ViewConst::MyAbsolutePath(resources);
    singleArchivePath = resourcesPath + "Data2";
    firstPiecePath = resourcesPath + "Data#1";
    if (!fExecuteAfterName.empty()) afterInstallItem = resources->Child(fExecuteAfterName);
  }

  if (RelocateInstaller(firstPiecePath)) return;
  // The relaunched copy: without the first installer's folder from the hand-over no piece after the
  // first can be found, and nothing is touched before saying so.
  if (ViewConst::FileExists(firstPiecePath) && !UsableHandOver(Clipboard().Text())) {
    MsgBox(Caption(Captions::kInstallationFailed));
    return;
  }

  const std::string name = fTargetFolder;
  if (!SafeFolderName(name)) {
    fTargetFolder = "";
    MsgBox(Caption(Captions::kInstallationFailed));
    return;
  }

  PreInstallCopy();

  std::string baseFolder;
  if (fApplicationFolder) {
    baseFolder = ViewConst::MyAbsolutePath(ViewConst::GetApplicationFolder());
    if (Text::Right(baseFolder, 1) != "/") baseFolder += "/";  // also while the folder is missing
  } else {
    const std::string chosen = SelectTargetFolder(ViewConst::GetApplicationPath(), true);
    if (chosen.empty()) {
      fTargetFolder = "";
      return;
    }
    baseFolder = chosen + "/";
  }
  const std::string archivePath = baseFolder + name + ".zip";
  fTargetFolder = baseFolder + name;

  if (fInstallationPatch) {
    if (!ViewConst::DirectoryExists(fTargetFolder)) {
      MsgBox(Caption(Captions::kPatchFailed));
      return;
    }
    fTargetFolder += "Patch";
    if (ViewConst::DirectoryExists(fTargetFolder)) {
      ShowInstallinProgress();
      ViewConst::DeleteFolderOrApp(fTargetFolder);
    }
  }

  if (ViewConst::DirectoryExists(fTargetFolder)) {
    if (fPromptToReplace) {
      YesNoDialog prompt;
      prompt.SetTitle(Caption(Captions::kReplaceTitle, prompt.Title()));
      prompt.ConfirmLabel1->SetText(Caption(Captions::kReplaceLine1, prompt.ConfirmLabel1->Text()));
      prompt.ConfirmLabel2->SetText(Caption(Captions::kReplaceLine2, prompt.ConfirmLabel2->Text()));
      prompt.ConfirmLabel3->SetText(fTargetFolder);
      prompt.CancelBtn->SetCaption(Caption(Captions::kCancel, prompt.CancelBtn->Caption()));
      prompt.OKBtn->SetCaption(Caption(Captions::kOK, prompt.OKBtn->Caption()));
      prompt.ShowModal();
      if (!Text::EqualsNoCase(prompt.fBtnName, "OKBtn")) return;
    }
    ViewConst::DeleteFolderOrApp(fTargetFolder);
    ShowInstallinProgress();
    EventLoop::DoEvents(1);
    ViewConst::Sleep(1);
    if (ViewConst::DirectoryExists(fTargetFolder)) ViewConst::Sleep(3);
    if (ViewConst::DirectoryExists(fTargetFolder)) {
      MsgBox("Install Aborted" + ViewConst::gLineBreak + ViewConst::gLineBreak +
             "Unable to delete existing installed folder.  Reboot the computer and try again or manually delete "
             "the previously installed application folder.");
      return;
    }
  }

  ShowInstallinProgress();

  if (ViewConst::FileExists(archivePath)) ViewConst::DeleteFile(archivePath);
  bool expanded = false;
  if (ViewConst::FileExists(firstPiecePath)) {
    CombineSplitSetup(firstPiecePath, archivePath);
    ViewConst::EncryptDecryptFileEnd(archivePath, false);
    auto archive = GlobalsNy::MyGetFolderItem(archivePath);
    try {
      expanded = archive && ZipFileProcess(archivePath, *archive);
    } catch (...) {
      ViewConst::DeleteFile(archivePath);  // quitting: the archive does not stay behind
      throw;
    }
  } else {
    auto payload = GlobalsNy::MyGetFolderItem(singleArchivePath);
    if (!payload || !ViewConst::FileExists(singleArchivePath)) {
      MsgBox(Caption(Captions::kInstallationFailed));
      return;
    }
    // The archive is written in one copy-and-unscramble pass while the expansion reads the payload
    // itself, unscrambling on the way in: the two passes run side by side, not one after the other.
    auto copy = std::async(std::launch::async, [source = singleArchivePath, target = archivePath] {
      return CopyPayloadUnscrambled(source, target);
    });
    try {
      expanded = ZipFileProcess(archivePath, *payload, singleArchivePath);
    } catch (...) {
      copy.wait();  // quitting: the archive does not stay behind
      ViewConst::DeleteFile(archivePath);
      throw;
    }
    if (!copy.get()) {
      ZipFileDelete(archivePath, std::nullopt);
      if (ViewConst::DirectoryExists(fTargetFolder)) ViewConst::DeleteFolderOrApp(fTargetFolder);
      MsgBox(Caption(Captions::kInstallationFailed));
      return;
    }
  }

  if (!expanded) {
    // Nothing after the expansion may run on a payload that is not all there, and what it wrote
    // goes: the folder was not there before it (an old one was deleted above).
    ZipFileDelete(archivePath, std::nullopt);
    if (ViewConst::DirectoryExists(fTargetFolder)) ViewConst::DeleteFolderOrApp(fTargetFolder);
    MsgBox(Caption(Captions::kInstallationFailed));
    return;
  }

  if (fInstallationPatch) ApplyInstallationPatch();
  PostInstallCopy();
  ZipFileDelete(archivePath, afterInstallItem);
  fPayloadInstalled = true;

  if (!fExecuteAfterName.empty()) {
    if (SpecialPath(fExecuteAfterName) && ViewConst::FileExists(fExecuteAfterName))
      afterInstallItem = GlobalsNy::MyGetFolderItem(fExecuteAfterName);
    if (afterInstallItem) Launcher::Launch(*afterInstallItem, true);
  }
}

bool TolvStubWindow::ZipFileProcess(const std::string& archivePath, const FolderItem& archive,
                                    const std::string& storedPayload) {
  int64_t major = 0, minor = 0;
  const bool minor13 = System::Gestalt("sys1", major) && System::Gestalt("sys2", minor) && minor == 13;
  const int64_t length = archive.Length();
  const int64_t t = ZipFileWaitTicks(length, minor13);

  // The estimate gives the bar its scale; the expansion's own progress moves it.
  ProgressBar1->SetMaximum(t);
  ProgressBar1->SetValue(0);
  ProgressBar1->SetVisible(true);
  std::atomic<int64_t> done{0};
  std::atomic<bool> stopping{false};
  Archive::ExpandOptions options;
  options.progress = [&done, &stopping](const Archive::Progress& p) {
    done.store(p.bytesDone);
    return !stopping.load();
  };
  // A stored payload (the archive's scrambled form, of the same length) is expanded directly.
  if (!storedPayload.empty())
    options.decode = [](char* data, size_t size, int64_t offset) {
      ViewConst::ScrambleChunk(data, size, static_cast<uint64_t>(offset), false);
    };
  const std::string folder = ViewConst::ExtractFilePath(archivePath);
  const std::string source = storedPayload.empty() ? archivePath : storedPayload;
  auto expansion = std::async(std::launch::async, [source, folder, options] {
    return Archive::ExpandZipParallel(source, folder, options);
  });
  try {
    for (;;) {
      const int64_t total = std::max<int64_t>(length, 1);
      ProgressBar1->SetValue(static_cast<int64_t>(static_cast<double>(done.load()) / static_cast<double>(total) * static_cast<double>(t)));
      ProgressBar1->repaint();
      if (expansion.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) break;
      EventLoop::DoEvents(10);
      YieldPoint();
    }
  } catch (...) {
    // Quitting during the wait: the threads stop at their next block, removing the file they had
    // half written, and end before the quit goes on.
    stopping.store(true);
    expansion.wait();
    throw;
  }
  const Archive::ExpandResult result = expansion.get();
  if (result.ok) ProgressBar1->SetValue(t);
  ViewConst::DebugConsole(result.ok ? "expanded " + archivePath : "expansion failed: " + result.error);
  return result.ok;
}

void TolvStubWindow::ZipFileDelete(const std::string& archivePath, const std::optional<FolderItem>& itemToOpen) {
  if (itemToOpen) Launcher::Launch(*itemToOpen, true);
  for (int attempt = 0; attempt < kArchiveDeleteAttempts && ViewConst::FileExists(archivePath); ++attempt) {
    // The archive is ours: its owner may need the right back, no one else ever does.
    ViewConst::OwnerFullAccess(archivePath);
    ViewConst::DeleteFile(archivePath);
    ViewConst::Sleep(1);
    YieldPoint();
  }
}
