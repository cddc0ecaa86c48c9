/*
 * Resolves caption texts. BuiltIn maps each caption number to a fixed English text. Caption uses
 * the publisher's entry from fLabels when it is not "", and otherwise falls back to the built-in
 * text or to the control's own text. CaptionEntry checks the number against both Captions::kLast
 * and the list length, so a short or missing list falls back to the defaults.
 */
#include "Captions.h"
#include "TolvStubWindow.h"

namespace Captions {

std::string BuiltIn(int n) {
  switch (n) {
    case kUnwritableFolder: return "Cannot write to selected location.";
    case kQuit: return "Quit";
    case kInstall: return "Install";
    case kCancel: return "Cancel";
    case kOK: return "OK";
    case kIAgree: return "I Agree";
    case kInfo: return "Info";
    case kLicenseTitle: return "License Agreement";
    case kInformationTitle: return "Information";
    case kReplaceTitle: return "Confirmation";
    case kReplaceLine1: return "Destination folder already exists.";
    case kReplaceLine2: return "Delete folder to continue?";
    case kInstallationFailed: return "Installation Failed";
    case kFolderDialogAction: return "Select";
    case kNextDisc: return "Insert next CD.  When you see the CD icon, click YES to continue or NO to quit.";
    case kPatchFailed: return "Patch Failed.  No installation folder exists.";
    case kInstallInProgress: return "Install in Progress...";
    case kPleaseWait: return "Please Wait";
    case kInstallingOptions: return "Installing Options";
    case kChoiceTitle: return "Pick One Choice";
    case kOptionsTitle: return "Select Options";
    case kPreInstallNotesTitle: return "Pre-Installation Notes";
    case kReleaseNotesTitle: return "Release Notes";
    // A number with no built-in text gives "", so Caption(n) for it is "" unless fLabels supplies
    // an entry.
    default: return "";
  }
}

}  // namespace Captions

std::string TolvStubWindow::CustomLabel(const std::string& defaultText, const std::string& custom) const {
  return custom.empty() ? defaultText : custom;
}

std::string TolvStubWindow::CaptionEntry(int n) const {
  // With three labels, CaptionEntry(5) gives "" because 5 >= 3, so Caption(5) falls back. A
  // negative n or one above kLast also gives "".
  if (n < 0 || n > Captions::kLast || static_cast<size_t>(n) >= fLabels.size()) return "";
  return fLabels[static_cast<size_t>(n)];
}

std::string TolvStubWindow::Caption(int n) const { return CustomLabel(Captions::BuiltIn(n), CaptionEntry(n)); }

// The control's current text is the fallback here, for captions with no table entry.
std::string TolvStubWindow::Caption(int n, const std::string& ownText) const {
  return CustomLabel(ownText, CaptionEntry(n));
}
