// Relaunch of a split installer from a copy in the temporary folder.
#include "TolvStubWindow.h"

#include "Captions.h"
#include "Clipboard.h"
#include "ExecutableFile.h"
#include "FileTree.h"
#include "GlobalsNy.h"
#include "Launcher.h"
#include "MsgBox.h"
#include "SpecialFolder.h"
#include "Text.h"
#include "ViewConst.h"
#include "ViewConstFiles.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace {

std::string TemporaryPath() { return ViewConst::MyAbsolutePath(SpecialFolder::Temporary()); }

std::string AbsolutePath(const std::optional<PrivateFolder::Held>& folder) {
  return folder ? ViewConst::MyAbsolutePath(FolderItem(folder->Path())) : "";
}

}  // namespace

bool TolvStubWindow::RunningRelocatedInstaller() {
  return ViewConst::Pos(TemporaryPath(), ViewConst::GetApplicationPath()) > 0;
}

bool TolvStubWindow::RunningRelaunchedCopy() {
  // Only RelocateInstaller puts a bundle directly into a numbered folder of the private temporary
  // folder, and only a bundle with a first piece is ever relaunched.
  std::string t = TemporaryPath();
  std::string app = ViewConst::GetApplicationPath();
  if (t.empty() || ViewConst::Pos(t, app) != 1) return false;
  std::string rest = Text::Mid(app, Text::Len(t) + 1);
  if (rest.size() != 5 || rest[4] != '/') return false;
  for (int i = 0; i < 4; ++i)
    if (rest[i] < '0' || rest[i] > '9') return false;
  int number = std::stoi(rest.substr(0, 4));
  if (number < 1000 || number > 9999) return false;

  auto resources = ViewConst::BundleResourcesFolder();
  if (!resources) return false;
  auto contents = resources->Parent();
  auto bundle = contents ? contents->Parent() : std::nullopt;
  return bundle && ViewConst::ExtractFilePath(bundle->NativePath()) == app &&
         ViewConst::FileExists(ViewConst::MyAbsolutePath(resources) + "Data#1");
}

bool TolvStubWindow::RelocateInstaller(const std::string& firstPiecePath) {
  // The temporary folder is looked up and checked once: the test below and the copy use that folder.
  const std::optional<PrivateFolder::Held> held = SpecialFolder::TemporaryHeld();
  const std::string temporary = AbsolutePath(held);
  if (ViewConst::Pos(temporary, ViewConst::GetApplicationPath()) > 0) return false;
  if (!ViewConst::FileExists(firstPiecePath)) return false;

  std::string exe = ViewConst::MyAbsolutePath(ExecutableFile::Get());
  int64_t app = ViewConst::Pos(".app", exe);
  // Outside a bundle there is nothing to copy; the copy below then fails and nothing is launched.
  std::string bundle = app > 0 ? Text::Left(exe, app + 3) : "";
  const bool handedOver = Clipboard().SetText(ViewConst::ExtractFilePath(bundle));

  if (!ViewConst::gRandom) throw std::logic_error("RelocateInstaller: no random generator");
  // The copy is written through the descriptor the temporary folder was checked by, so that
  // whatever stands at its path by now cannot take the copy elsewhere.
  const std::string through = held ? held->ThroughDescriptor() : "";

  // A copy that would find no hand-over, or no private temporary folder to run from, is not tried.
  bool launched = false;
  if (handedOver && !temporary.empty() && !through.empty() && !bundle.empty()) {
    // The numbered folder is made new: a number another split installer's copy runs from is never
    // emptied, another is drawn instead.
    const std::string number = FileTree::MakeNewFolderAt(
        held->Fd(), [] { return std::to_string(ViewConst::gRandom->InRange(1000, 9999)); });
    const std::string name = ViewConst::GetPathSeparator() + ViewConst::ExtractFileName(bundle);
    const std::string written = through + ViewConst::GetPathSeparator() + number;
    if (!number.empty() && ViewConst::CopyFile(bundle, written + name)) {
      if (auto item = GlobalsNy::MyGetFolderItem(temporary + number + name)) launched = Launcher::Launch(*item, true);
    }
  }
  // This instance installs nothing either way; a relaunch that did not happen must not end the run
  // as if the installation were on its way.
  if (!launched) MsgBox(Caption(Captions::kInstallationFailed));
  return true;
}
