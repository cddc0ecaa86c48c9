// The publisher's copy commands: "|"-separated key=value entries run before and after installing.
#include "TolvStubWindow.h"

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

struct Entry {
  std::string key;    // as written
  std::string value;  // cut at a second "="
};

Entry ParseEntry(const std::string& entry) {
  return {Text::NthField(entry, "=", 1), Text::NthField(entry, "=", 2)};
}

// Only the home-folder prefix is understood in post-install paths.
std::string ResolveUserAccount(const std::string& path) {
  if (ViewConst::Pos("UserAccount/", path) != 1) return path;
  return SpecialFolder::UserHome().NativePath() + "/" + Text::Mid(path, 13);
}

void InstallError(const std::string& sentence) {
  MsgBox("Install Error" + ViewConst::gLineBreak + ViewConst::gLineBreak + sentence);
}

void DeleteItem(const std::string& path) {
  if (ViewConst::DirectoryExists(path)) {
    ViewConst::DeleteFolderOrApp(path);
  } else if (ViewConst::FileExists(path)) {
    ViewConst::DeleteFile(path);
  }
}

}  // namespace

void TolvStubWindow::PreInstallCopy() {
  if (fPostCopy.empty()) return;
  for (const std::string& text : Text::Split(fPostCopy, "|")) {
    const Entry entry = ParseEntry(text);
    const std::string key = Text::Lowercase(entry.key);
    if (key == "preinstalldelete") {
      DeleteItem(entry.value);
    } else if (key == "preinstallcopy") {
      const std::string source = Text::NthField(entry.value, ";", 1);
      const std::string destination = Text::NthField(entry.value, ";", 2);
      const bool sourceIsFolder = ViewConst::DirectoryExists(source);
      const bool sourceIsFile = !sourceIsFolder && ViewConst::FileExists(source);
      if (!ViewConst::DirectoryExists(destination) && !ViewConst::FileExists(destination)) {
        if (sourceIsFolder) {
          ViewConst::CopyFolder(source, destination);
        } else if (sourceIsFile) {
          ViewConst::CopyFile(source, destination);
        }
      }
    }
    YieldPoint();
  }
}

void TolvStubWindow::PostInstallCopy() {
  if (fPostCopy.empty()) return;
  for (const std::string& text : Text::Split(fPostCopy, "|")) {
    const Entry entry = ParseEntry(text);
    const std::string key = Text::Lowercase(entry.key);
    const bool hasValue = !entry.value.empty();
    if (key == "delete" && hasValue) {
      DeleteItem(ResolveUserAccount(entry.value));
    } else if (key == "createfolder" && hasValue) {
      // A relative path names no folder: ForceDirectories leaves it alone.
      const std::string path = ResolveUserAccount(entry.value);
      if (!ViewConst::DirectoryExists(path)) ViewConst::ForceDirectories(path, true);
    } else if (key == "preinstalldelete" || key == "preinstallcopy") {
      // Run before the folder choice.
    } else if (key == "allusersfullaccess" && hasValue) {
      ViewConst::AllUsersFullAccessOnMac(GlobalsNy::MyGetFolderItem(ResolveUserAccount(entry.value)));
    } else if (!key.empty() && hasValue) {
      CopyEntry(entry.key, entry.value);
    } else {
      InstallError("Contact Publisher");
    }
    YieldPoint();
  }
}

void TolvStubWindow::CopyEntry(const std::string& key, const std::string& value) {
  const std::string source = fTargetFolder + "/" + key;
  bool allowed = true;
  std::string rest = value;
  if (Text::Left(rest, 1) == "[") {
    const std::string condition = Text::NthField(Text::Mid(rest, 2), "]", 1);
    rest = Text::NthField(rest, "]", 2);
    allowed = ViewConst::DirectoryExists(ResolveUserAccount(condition));
  }
  std::string destination = rest;
  if (Text::Left(rest, 1) == "{") {
    destination = Text::NthField(Text::Mid(rest, 2), "}", 1);
    const std::string resolved = ResolveUserAccount(destination);
    allowed = !ViewConst::FileExists(resolved) && !ViewConst::DirectoryExists(resolved);
  }
  if (!allowed) return;

  destination = ResolveUserAccount(destination);
  const std::string parent = ViewConst::MyExtractFilePath(destination);
  const std::string sourceName = ViewConst::ExtractFileName(source);
  if (!ViewConst::FileExists(source)) {
    InstallError("Missing File: " + sourceName);
    return;
  }
  // A destination that is no absolute path would land wherever the process happens to run.
  if (Text::Left(destination, 1) != "/") return;
  if (!parent.empty() && !ViewConst::DirectoryExists(parent)) ViewConst::ForceDirectories(parent, true);
  if (ViewConst::FileExists(destination)) ViewConst::DeleteFile(destination);
  if (ViewConst::DirectoryExists(source)) {
    if (!ViewConst::CopyFolder(source, destination)) InstallError("Folder Copy Failed: " + sourceName);
  } else if (ViewConst::FileExists(source)) {
    if (!ViewConst::CopyFile(source, destination)) InstallError("File Copy Failed: " + sourceName);
  }
}
