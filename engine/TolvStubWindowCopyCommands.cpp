// The publisher's copy commands: "|"-separated key=value entries run before and after installing.
#include "TolvStubWindow.h"

#include "CopyCommands.h"

#include "GlobalsNyPaths.h"
#include "MsgBox.h"
#include "Quit.h"
#include "SpecialFolder.h"
#include "Text.h"
#include "ViewConstFiles.h"
#include "ViewConstGlobals.h"
#include "ViewConstPaths.h"
#include "ViewConstShell.h"
#include "ViewConstText.h"
#include "YieldPoint.h"

namespace {

// Only the home-folder prefix is understood in post-install paths.
std::string ResolveUserAccount(const std::string& path) {
  // Only a path that starts with the 12-character prefix is rewritten, and it must sit at the very
  // start, where Pos gives 1. The rest is appended to the home folder, so "UserAccount/Library/X"
  // becomes home + "/Library/X". Any other path is returned unchanged.
  if (ViewConst::Pos("UserAccount/", path) != 1) return path;
  return SpecialFolder::UserHome().NativePath() + "/" + Text::Mid(path, 13);
}

void InstallError(const std::string& sentence) {
  MsgBox("Install Error" + ViewConst::gLineBreak + ViewConst::gLineBreak + sentence);
}

// The folder test comes first, so a folder is removed as a whole. A path that is neither a folder
// nor a file is silently skipped.
void DeleteItem(const std::string& path) {
  if (ViewConst::DirectoryExists(path)) {
    ViewConst::DeleteFolderOrApp(path);
  } else if (ViewConst::FileExists(path)) {
    ViewConst::DeleteFile(path);
  }
}

}  // namespace

void TolvStubWindow::PreInstallCopy() {
  // The same fPostCopy list feeds both passes. This pass acts only on the two pre-install kinds
  // and passes over every other entry.
  for (const CopyCommands::Command& command : CopyCommands::Parse(fPostCopy)) {
    if (command.kind == CopyCommands::Kind::PreInstallDelete) {
      DeleteItem(command.destination);
    } else if (command.kind == CopyCommands::Kind::PreInstallCopy) {
      const bool sourceIsFolder = ViewConst::DirectoryExists(command.source);
      const bool sourceIsFile = !sourceIsFolder && ViewConst::FileExists(command.source);
      // An existing destination, whether file or folder, is never overwritten. A source that does
      // not exist copies nothing and shows no message.
      if (!ViewConst::DirectoryExists(command.destination) && !ViewConst::FileExists(command.destination)) {
        if (sourceIsFolder) {
          ViewConst::CopyFolder(command.source, command.destination);
        } else if (sourceIsFile) {
          ViewConst::CopyFile(command.source, command.destination);
        }
      }
    }
    YieldPoint();
  }
}

void TolvStubWindow::PostInstallCopy() {
  for (const CopyCommands::Command& command : CopyCommands::Parse(fPostCopy)) {
    // Entries run in list order, so a Delete listed before a Copy to the same path clears it
    // first.
    switch (command.kind) {
      case CopyCommands::Kind::Delete:
        DeleteItem(ResolveUserAccount(command.destination));
        break;
      case CopyCommands::Kind::CreateFolder: {
        // A relative path names no folder: ForceDirectories leaves it alone.
        const std::string path = ResolveUserAccount(command.destination);
        if (!ViewConst::DirectoryExists(path)) ViewConst::ForceDirectories(path, true);
        break;
      }
      case CopyCommands::Kind::PreInstallDelete:
      case CopyCommands::Kind::PreInstallCopy:
        // Run before the folder choice.
        break;
      case CopyCommands::Kind::AllUsersFullAccess:
        ViewConst::AllUsersFullAccessOnMac(GlobalsNy::MyGetFolderItem(ResolveUserAccount(command.destination)));
        break;
      case CopyCommands::Kind::Copy:
        CopyEntry(command);
        break;
      case CopyCommands::Kind::Error:
        // An unrecognised entry shows the error, and the remaining entries still run.
        InstallError("Contact Publisher");
        break;
    }
    YieldPoint();
  }
}

void TolvStubWindow::CopyEntry(const CopyCommands::Command& command) {
  // The source is always read from inside the installation. The destination may use the home
  // prefix.
  const std::string source = fTargetFolder + "/" + command.source;
  bool allowed = true;
  if (command.hasCondition) allowed = ViewConst::DirectoryExists(ResolveUserAccount(command.condition));
  // When both flags are set, this result replaces the condition's. A missing condition folder is
  // then ignored if the destination is absent.
  if (command.onlyWhenAbsent) {
    const std::string resolved = ResolveUserAccount(command.destination);
    allowed = !ViewConst::FileExists(resolved) && !ViewConst::DirectoryExists(resolved);
  }
  if (!allowed) return;

  const std::string destination = ResolveUserAccount(command.destination);
  const std::string parent = ViewConst::MyExtractFilePath(destination);
  const std::string sourceName = ViewConst::ExtractFileName(source);
  // A missing source is reported even when the destination would later be rejected as relative.
  if (!ViewConst::FileExists(source)) {
    InstallError("Missing File: " + sourceName);
    return;
  }
  // A destination that is no absolute path would land wherever the process happens to run.
  if (Text::Left(destination, 1) != "/") return;
  if (!parent.empty() && !ViewConst::DirectoryExists(parent)) ViewConst::ForceDirectories(parent, true);
  // Only a file at the destination is removed first. An existing folder there is left for
  // CopyFolder or CopyFile to meet.
  if (ViewConst::FileExists(destination)) ViewConst::DeleteFile(destination);
  if (ViewConst::DirectoryExists(source)) {
    if (!ViewConst::CopyFolder(source, destination)) InstallError("Folder Copy Failed: " + sourceName);
  } else if (ViewConst::FileExists(source)) {
    if (!ViewConst::CopyFile(source, destination)) InstallError("File Copy Failed: " + sourceName);
  }
}
