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
#include "PendingFile.h"
#include "PosixFile.h"
#include "Quit.h"
#include "SpecialFolder.h"
#include "RunRegistry.h"
#include "StagedInstall.h"
#include "ExpansionSeam.h"
#include "ViewConstApplicationPath.h"
#include "System.h"
#include "Text.h"
#include "Unattended.h"
#include "Ticks.h"
#include "ViewConstFiles.h"
#include "ViewConstGlobals.h"
#include "ViewConstPaths.h"
#include "ViewConstScrambler.h"
#include "ViewConstText.h"
#include "YesNoDialog.h"
#include "YieldPoint.h"

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <future>

namespace {

// An archive that cannot be deleted is tried this often, a second apart, then left behind.
constexpr int kArchiveDeleteAttempts = 10;

// The installation folder's name must name one folder inside the chosen one: anything else would
// make the old-installation step delete the chosen folder itself or a folder outside it.
bool SafeFolderName(const std::string& name) { return Posix::IsSingleName(name); }

// A fresh name in the user's private temporary folder, for an archive whose own name is taken; ""
// when there is no such folder.
std::string PrivateArchivePath() {
  const auto temporary = SpecialFolder::TemporaryHeld();
  if (!temporary) return "";
  RunRegistry::SweepGone(temporary->Fd(), "nxjoin-");
  return temporary->Path() + "/" + RunRegistry::UniqueName("nxjoin-") + ".zip";
}

// What the main window shows while another installer places into the same folder: the run waits
// for it with the window alive, and a quit ends the wait.
constexpr const char* kWaitingForTheFolder = "Waiting for another installation into this folder to finish...";

std::function<void()> WaitWithTheWindow(TolvStubWindow& window) {
  return [&window, shown = false]() mutable {
    if (!shown) {
      window.MessageLabel->SetText(kWaitingForTheFolder);
      window.MessageLabel->repaint();
      // A run nobody watches says it too.
      Unattended::Note("status", kWaitingForTheFolder);
      shown = true;
    }
    EventLoop::DoEvents(20);
  };
}

}  // namespace

void TolvStubWindow::ExpandFolder() {
  fPayloadInstalled = false;
  InfoBtn->SetVisible(false);

  const PayloadPaths payload = PayloadPathsOfBundle();
  if (RelocateInstaller(payload.firstPiece)) return;
  // The relaunched copy: without the first installer's folder from the hand-over no piece after the
  // first can be found, and nothing is touched before saying so.
  if (ViewConst::FileExists(payload.firstPiece) && !UsableHandOver(Clipboard().Text())) {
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

  const std::string baseFolder = ChooseBaseFolder();
  if (baseFolder.empty()) {
    fTargetFolder = "";
    return;
  }
  fTargetFolder = baseFolder + name;
  // Temporary files a killed run left here go; its installation was put right when this run started.
  if (Posix::UniqueFd base = Posix::Open(baseFolder, O_RDONLY | O_DIRECTORY)) RunRegistry::SweepGone(base.Get(), ".nxpart-");

  std::optional<StagedInstall> stage;
  if (!PrepareTarget(baseFolder, stage)) return;

  ShowInstallinProgress();
  // The archive this run wrote and expands: "" while there is none of ours to remove. It is written
  // through the folder the run holds, whatever is at its path meanwhile.
  std::string ourArchive;
  const bool expanded = ExpandPayload(*stage, payload, stage->HeldPath() + name + ".zip", ourArchive);
  // Nothing after the expansion may run on a payload that is not all there; what it wrote goes and
  // the earlier installation returns.
  const bool committed = expanded && stage->Commit();
  if (!committed) {
    ZipFileDelete(ourArchive, std::nullopt);
    stage.reset();
    MsgBox(Caption(Captions::kInstallationFailed));
    return;
  }
  FinishInstallation(ourArchive, payload.afterInstallItem);
}

TolvStubWindow::PayloadPaths TolvStubWindow::PayloadPathsOfBundle() {
  PayloadPaths paths;
  if (const auto resources = ViewConst::BundleResourcesFolder()) {
    const std::string resourcesPath = ViewConst::MyAbsolutePath(resources);
    paths.single = resourcesPath + "Data2";
    paths.firstPiece = resourcesPath + "Data#1";
    if (!fExecuteAfterName.empty()) paths.afterInstallItem = resources->Child(fExecuteAfterName);
  }
  return paths;
}

std::string TolvStubWindow::ChooseBaseFolder() {
  if (fApplicationFolder) {
    std::string baseFolder = ViewConst::MyAbsolutePath(ViewConst::GetApplicationFolder());
    if (Text::Right(baseFolder, 1) != "/") baseFolder += "/";  // also while the folder is missing
    return baseFolder;
  }
  const std::string chosen = SelectTargetFolder(ViewConst::GetApplicationPath(), true);
  return chosen.empty() ? "" : chosen + "/";
}

bool TolvStubWindow::PrepareTarget(const std::string& baseFolder, std::optional<StagedInstall>& stage) {
  // One installation at a time into the folder, from this first look at what stands there to the
  // end: another installer of this user into it is waited for, with the window saying so, and a
  // quit ends the wait with nothing changed. A patch needs its target: without it, nothing is made.
  const std::string shown = MessageLabel->Text();
  stage.emplace(baseFolder, WaitWithTheWindow(*this), !fInstallationPatch);
  if (MessageLabel->Text() == kWaitingForTheFolder) MessageLabel->SetText(shown);
  if (!stage->Ready()) {
    const bool noTarget = fInstallationPatch && !ViewConst::DirectoryExists(fTargetFolder);
    stage.reset();
    MsgBox(Caption(noTarget ? Captions::kPatchFailed : Captions::kInstallationFailed));
    return false;
  }
  // What stands is looked at in the folder the run holds.
  const std::string name = ViewConst::ExtractFileName(fTargetFolder);
  std::string target = stage->HeldPath() + name;
  if (fInstallationPatch) {
    if (!ViewConst::DirectoryExists(target)) {
      stage.reset();
      MsgBox(Caption(Captions::kPatchFailed));
      return false;
    }
    fTargetFolder += "Patch";
    target += "Patch";
    if (ViewConst::DirectoryExists(target)) {
      ShowInstallinProgress();
      ViewConst::DeleteFolderOrApp(target);
    }
  }
  if (!ViewConst::DirectoryExists(target)) return true;

  if (fPromptToReplace) {
    YesNoDialog prompt;
    prompt.SetTitle(Caption(Captions::kReplaceTitle, prompt.Title()));
    prompt.ConfirmLabel1->SetText(Caption(Captions::kReplaceLine1, prompt.ConfirmLabel1->Text()));
    prompt.ConfirmLabel2->SetText(Caption(Captions::kReplaceLine2, prompt.ConfirmLabel2->Text()));
    prompt.ConfirmLabel3->SetText(fTargetFolder);
    prompt.CancelBtn->SetCaption(Caption(Captions::kCancel, prompt.CancelBtn->Caption()));
    prompt.OKBtn->SetCaption(Caption(Captions::kOK, prompt.OKBtn->Caption()));
    prompt.ShowModal();
    if (!Text::EqualsNoCase(prompt.fBtnName, "OKBtn")) return false;
  }
  // The earlier installation is moved aside, never deleted here: it comes back unless this run
  // finishes. One that cannot be moved stays where it is and the run ends.
  stage->SetAside(ViewConst::ExtractFileName(fTargetFolder));
  ShowInstallinProgress();
  EventLoop::DoEvents(1);
  ViewConst::Sleep(1);
  if (ViewConst::DirectoryExists(target)) ViewConst::Sleep(3);
  if (ViewConst::DirectoryExists(target)) {
    MsgBox("Install Aborted" + ViewConst::gLineBreak + ViewConst::gLineBreak +
           "Unable to delete existing installed folder.  Reboot the computer and try again or manually delete "
           "the previously installed application folder.");
    return false;
  }
  return true;
}

bool TolvStubWindow::ExpandPayload(StagedInstall& stage, const PayloadPaths& payload, const std::string& archivePath,
                                   std::string& ourArchive) {
  // A name another user took in a shared folder is never opened nor expanded.
  const std::string archiveName = ViewConst::ExtractFileName(archivePath);
  const bool archiveNameFree = stage.FreeName(archiveName);
  // The archive is recorded as the run's before it takes its name, so a later start removes it after a kill.
  const auto claim = [&stage, archiveName](int fd) { return stage.ClaimFile(archiveName, fd); };
  if (ViewConst::FileExists(payload.firstPiece)) {
    const std::string joinPath = archiveNameFree ? archivePath : PrivateArchivePath();
    if (joinPath.empty() || !CombineSplitSetup(payload.firstPiece, joinPath, archiveNameFree ? claim : std::function<bool(int)>()))
      return false;
    ourArchive = joinPath;
    ViewConst::EncryptDecryptFileEnd(ourArchive, false);
    auto archive = GlobalsNy::MyGetFolderItem(ourArchive);
    try {
      return archive && ZipFileProcess(ourArchive, *archive, "", stage.StagingPath());
    } catch (...) {
      ViewConst::DeleteFile(ourArchive);  // quitting: the archive does not stay behind
      throw;
    }
  }

  auto stored = GlobalsNy::MyGetFolderItem(payload.single);
  if (!stored || !ViewConst::FileExists(payload.single)) return false;
  // The archive is written in one copy-and-unscramble pass while the expansion reads the payload
  // itself, unscrambling on the way in: the two passes run side by side, not one after the other.
  bool taken = !archiveNameFree;
  std::atomic<bool> stopCopy{false};
  std::future<bool> copy;
  if (archiveNameFree)
    copy = std::async(std::launch::async, [source = payload.single, target = archivePath, &taken, &stopCopy, &claim] {
      return CopyPayloadUnscrambled(source, target, &taken, &stopCopy, claim);
    });
  bool expanded;
  try {
    expanded = ZipFileProcess(archivePath, *stored, payload.single, stage.StagingPath());
    // A failed expansion needs no copy; a copy still running is waited for with the window alive.
    if (!expanded) stopCopy.store(true);
    while (copy.valid() && copy.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      EventLoop::DoEvents(10);
      YieldPoint();
    }
  } catch (...) {
    // Quitting: the copy stops at its next block, and the archive does not stay behind.
    stopCopy.store(true);
    if (copy.valid() && copy.get()) ViewConst::DeleteFile(archivePath);
    throw;
  }
  if (copy.valid() && copy.get()) {
    ourArchive = archivePath;
  } else if (taken) {
    // Nothing reads the copy: a name someone else holds costs the copy, not the installation.
    ViewConst::DebugConsole("archive copy skipped: " + archivePath + " is not ours");
  } else {
    return false;
  }
  return expanded;
}

void TolvStubWindow::FinishInstallation(const std::string& ourArchive, std::optional<FolderItem> afterInstallItem) {
  if (fInstallationPatch) ApplyInstallationPatch();
  PostInstallCopy();
  ZipFileDelete(ourArchive, afterInstallItem);
  fPayloadInstalled = true;

  if (!fExecuteAfterName.empty()) {
    if (SpecialPath(fExecuteAfterName) && ViewConst::FileExists(fExecuteAfterName))
      afterInstallItem = GlobalsNy::MyGetFolderItem(fExecuteAfterName);
    if (afterInstallItem) Launcher::Launch(*afterInstallItem, true);
  }
}

bool TolvStubWindow::ZipFileProcess(const std::string& archivePath, const FolderItem& archive,
                                    const std::string& storedPayload, const std::string& folder) {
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
  ExpansionSeam::Hold seam;
  Archive::ExpandOptions options;
  options.progress = [&done, &stopping, &seam](const Archive::Progress& p) {
    done.store(p.bytesDone);
    seam.AfterEntry(p.entriesDone);
    return !stopping.load();
  };
  // A stored payload (the archive's scrambled form, of the same length) is expanded directly.
  if (!storedPayload.empty())
    options.decode = [](char* data, size_t size, int64_t offset) {
      ViewConst::ScrambleChunk(data, size, static_cast<uint64_t>(offset), false);
    };
  const std::string into = folder.empty() ? ViewConst::ExtractFilePath(archivePath) : folder;
  const std::string source = storedPayload.empty() ? archivePath : storedPayload;
  auto expansion = std::async(std::launch::async, [source, into, options] {
    return Archive::ExpandZipParallel(source, into, options);
  });
  try {
    for (;;) {
      const int64_t total = std::max<int64_t>(length, 1);
      ProgressBar1->SetValue(static_cast<int64_t>(static_cast<double>(done.load()) / static_cast<double>(total) * static_cast<double>(t)));
      ProgressBar1->repaint();
      seam.Poll();
      if (expansion.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) break;
      EventLoop::DoEvents(10);
      YieldPoint();
    }
  } catch (...) {
    // Quitting during the wait: the threads stop at their next block, removing the file they had
    // half written, and end before the quit goes on.
    stopping.store(true);
    seam.Release();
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
