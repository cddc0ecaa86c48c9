// The last step of an installation: the archives of the chosen install and of the ticked options,
// then the release notes and the completion page.
#include "TolvStubWindow.h"

#include "FileTree.h"
#include "GlobalsNy.h"
#include "LicenseAgreementWindow.h"
#include "MsgBox.h"
#include "SelectFolderDialog.h"
#include "Security.h"
#include "TPreActivationMessageHTMLDlg.h"
#include "Text.h"
#include "ViewConst.h"
#include "YieldPoint.h"

#include <fcntl.h>

#include <optional>

namespace {

// Moves the items of the folder open at fromFd into the folder open at intoFd (paths for messages).
// An item whose name is a folder in both is merged item by item, so an archive can add files to a
// folder that already holds some instead of losing them with the expansion folder. The final folder
// is reached by descriptor: a link in it leads the merge only to a folder inside the top at topFd.
void MergeItems(int fromFd, int intoFd, int topFd, const std::string& into) {
  std::vector<std::string> names;
  FileTree::ListNames(fromFd, names);
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    const std::string target = into + "/" + *name;
    const FileTree::Kind kind = FileTree::KindAt(fromFd, *name);
    if (kind == FileTree::Kind::kNone) continue;
    if (kind == FileTree::Kind::kFolder) {
      Posix::UniqueFd sub = FileTree::OpenBeneath(fromFd, *name);
      Posix::UniqueFd existing = FileTree::OpenFolderInside(intoFd, *name, topFd);
      if (sub && existing) {
        MergeItems(sub.Get(), existing.Get(), topFd, target);
        continue;
      }
    }
    if (FileTree::MoveOrCopyItemAt(fromFd, *name, intoFd, *name, topFd) != 0) MsgBox("Failed to create " + target);
    YieldPoint();
  }
}

// The place of `path` below `basePath`: its parent relative to basePath ("" for basePath itself)
// and its last name; false when path does not lie below basePath or its last name is none.
bool SplitBelow(const std::string& basePath, const std::string& path, std::string& parent, std::string& name) {
  if (path.size() <= basePath.size() + 1 || path.compare(0, basePath.size() + 1, basePath + "/") != 0) return false;
  std::string rel = path.substr(basePath.size() + 1);
  while (!rel.empty() && rel.back() == '/') rel.pop_back();
  const size_t slash = rel.rfind('/');
  name = slash == std::string::npos ? rel : rel.substr(slash + 1);
  parent = slash == std::string::npos ? "" : rel.substr(0, slash);
  return Posix::IsSingleName(name);
}

// The expansion folder's parent and the expansion folder's name. Inside the target it is reached as
// the final folder is (a link on the way only when it leads inside the target: a framework's
// current version); beside the target it is the folder holding the target. Invalid otherwise.
Posix::UniqueFd OpenExpansionParent(int baseFd, int topFd, const std::string& basePath, const std::string& targetFolder,
                                    const std::string& expansion, std::string& name) {
  std::string parent;
  if (SplitBelow(targetFolder, expansion, parent, name))
    return topFd >= 0 ? FileTree::OpenPathInside(topFd, parent, false) : Posix::UniqueFd();
  if (!SplitBelow(basePath, expansion, parent, name) || !parent.empty()) return {};
  return FileTree::OpenBeneath(baseFd, "");
}

// The folder holding the target (the caller's, opened by path) and the target opened beneath it.
struct Roots {
  std::string basePath;  // "" for a target right below "/"
  Posix::UniqueFd base, top;
};
std::optional<Roots> OpenRoots(const std::string& targetFolder) {
  const size_t slash = targetFolder.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  Roots roots{targetFolder.substr(0, slash), {}, {}};
  roots.base = Posix::Open(roots.basePath.empty() ? "/" : roots.basePath, O_PATH | O_DIRECTORY);
  if (!roots.base) return std::nullopt;
  roots.top = FileTree::OpenBeneath(roots.base.Get(), targetFolder.substr(slash + 1));
  return roots;
}

// Where one item's archive goes: expanded into `expansion`, then merged into `final` when there is
// a final folder ("" otherwise). Refused when the folder field leads out of the installation.
struct Destination {
  std::string final;
  std::string expansion;
  bool refused = false;
};

// The folder field is resolved inside the installation by descriptor, whether its last folder is
// there or not: a level that leads out (a link to a folder elsewhere, a "..") refuses the item, so
// that neither the expansion nor the levels it makes can land outside.
Destination DestinationFor(const std::string& targetFolder, const std::string& folder, const std::string& suffix) {
  const std::string targetName = ViewConst::ExtractFileName(targetFolder);
  const std::string folderPath = targetFolder + "/" + folder;
  if (Text::EqualsNoCase(folder, targetName)) return {targetFolder, targetFolder + suffix};
  const auto roots = OpenRoots(targetFolder);
  if (!roots) return {"", "", true};
  std::vector<std::string> missing;
  if (roots->top) {
    if (!FileTree::OpenDeepestInside(roots->top.Get(), folder, missing)) return {"", "", true};
    if (missing.empty()) return {folderPath, folderPath + suffix};
    return {"", folderPath};
  }
  // No target (a patch folder already applied and removed): nothing of the path is there to lead
  // anywhere, and the expansion makes it all. Anything else standing at the target's name refuses.
  if (FileTree::KindAt(roots->base.Get(), targetName) != FileTree::Kind::kNone ||
      !FileTree::OpenDeepestInside(roots->base.Get(), targetName + "/" + folder, missing))
    return {"", "", true};
  return {"", folderPath};
}

// The final folder lies at or below the target folder, the expansion folder beside or below it.
// The folder holding the target is the caller's; the target, the final and the expansion folders
// are opened once beneath it and merged by descriptor, so a swap of any of them for a link while
// the merge runs moves nothing out of a folder elsewhere and nothing into one. False when the
// expansion folder could not be reached, so nothing of it was placed (the caller reports that); an
// item it cannot place it reports itself.
bool Merge(const std::string& targetFolder, const std::string& expansion, const std::string& final) {
  // Nothing below a folder that cannot be opened can be reached, the expansion folder included.
  const auto roots = OpenRoots(targetFolder);
  if (!roots) return false;
  const Posix::UniqueFd& top = roots->top;
  std::string expansionName;
  Posix::UniqueFd expansionParent =
      OpenExpansionParent(roots->base.Get(), top.Get(), roots->basePath, targetFolder, expansion, expansionName);
  if (!expansionParent) return false;
  Posix::UniqueFd from = FileTree::OpenBeneath(expansionParent.Get(), expansionName);
  if (from) {
    std::string rel = final.size() > targetFolder.size() ? final.substr(targetFolder.size()) : "";
    Posix::UniqueFd into = top ? FileTree::OpenPathInside(top.Get(), rel, false) : Posix::UniqueFd();
    if (into) {
      MergeItems(from.Get(), into.Get(), top.Get(), final);
    } else {
      std::vector<std::string> names;
      FileTree::ListNames(from.Get(), names);
      for (auto name = names.rbegin(); name != names.rend(); ++name) MsgBox("Failed to create " + final + "/" + *name);
    }
  }
  FileTree::RemoveTreeAt(expansionParent.Get(), expansionName, YieldPoint);
  return bool(from);
}

}  // namespace

void TolvStubWindow::ExpandChoiceAndOptions(const std::string& choice, const std::string& options) {
  // "" after a cancelled folder choice; a bare name after the relaunch of a split installer, whose
  // copy does the installation. Either way nothing was installed here.
  if (fTargetFolder.empty() || fTargetFolder[0] != '/') return;
  // Ends in "/"; "" when the bundle has no Resources folder.
  std::string resources = ViewConst::MyAbsolutePath(ViewConst::BundleResourcesFolder());

  if (!choice.empty() || !options.empty()) {
    Security::MyProcessToTop();
    MessageLabel->SetText(Caption(21));
    Refresh();
  }

  if (!choice.empty()) {
    bool matched = false;
    std::string archivePath;
    Destination dest;
    // The last item of that caption wins.
    for (const std::string& item : Text::Split(fInstallChoices, "|")) {
      if (Text::EqualsNoCase(Text::NthField(item, ",", 1), choice)) {
        matched = true;
        archivePath = resources + ViewConst::ExtractFileName(Text::NthField(item, ",", 2));
        dest = DestinationFor(fTargetFolder, Text::NthField(item, ",", 3), "_Choice");
      }
      YieldPoint();
    }
    bool ok = matched && !dest.refused && ViewConst::ZipFileToFolder(archivePath, dest.expansion, true);
    if (ok && !dest.final.empty()) ok = Merge(fTargetFolder, dest.expansion, dest.final);
    if (!ok) MsgBox("Install failed for selected choice");
  }

  if (!options.empty()) {
    for (const std::string& item : Text::Split(fInstallOptions, "|")) {
      std::string caption = Text::NthField(item, ",", 1);
      if (ViewConst::FindField(options, ",", caption) != 0) {
        std::string source = Text::NthField(item, ",", 2);
        Destination dest = DestinationFor(fTargetFolder, Text::NthField(item, ",", 3), "_Option");
        bool moveFlag = !dest.final.empty();
        bool ok;
        if (dest.refused) {
          ok = false;
        } else if (ViewConst::Pos("http", source) == 1) {
          MessageLabel->SetText(Caption(22) + " " + caption);
          Refresh();
          ok = DownloadURL(source, ViewConst::ExtractFileName(source), dest.expansion, moveFlag);
          MessageLabel->SetText(Caption(21));
          Refresh();
        } else {
          ok = ViewConst::ZipFileToFolder(resources + ViewConst::ExtractFileName(source), dest.expansion, true);
        }
        if (ok && moveFlag) ok = Merge(fTargetFolder, dest.expansion, dest.final);
        if (!ok) MsgBox("Install failed for option " + caption);
      }
      YieldPoint();
    }
  }

  if (!fPostInstallNotes.empty()) {
    Security::MyProcessToTop();
    if (ViewConst::Pos("<HTML>", fPostInstallNotes) > 0) {
      TPreActivationMessageHTMLDlg dlg;
      dlg.SetTitle(Caption(26));
      dlg.QuitBtn()->SetVisible(false);
      dlg.ContinueBtn()->SetCaption(Caption(4));
      dlg.MyHTMLViewer()->LoadPage(fPostInstallNotes, GetTemporaryFolderItem());
      dlg.ShowModal();
    } else {
      LicenseAgreementWindow dlg;
      dlg.SetTitle(Caption(26));
      dlg.QuitBtn()->SetVisible(false);
      dlg.OKBtn()->SetCaption(Caption(4));
      dlg.AgreementEdit()->SetText(fPostInstallNotes);
      dlg.ShowModal();
    }
  }

  if (!fCompletionURL.empty()) ShowURL(fCompletionURL);
}
