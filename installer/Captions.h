#pragma once
// The publisher's custom captions: numbers 0 to 26, each with the built-in text it replaces.
// This table is the one place the built-in texts of replaceable captions live; a caller asks
// TolvStubWindow::Caption(n) (or Caption(n, ownText) where the control's own text is the default).

#include <string>

namespace Captions {

enum Number : int {
  kUnwritableFolder = 0,   // "Cannot write to selected location."
  kQuit = 1,               // own text: "Quit" (main window, notes and licence dialogs)
  kInstall = 2,            // own text: "Install"
  kCancel = 3,             // own text: the folder dialog's cancel caption; "Cancel" on the replace prompt
  kOK = 4,                 // "OK"; "I Agree" for HTML pre-installation notes; own text on the replace prompt
  kIAgree = 5,             // "I Agree" (licence)
  kInfo = 6,               // own text: "Info"
  kLicenseTitle = 7,       // "License Agreement"
  kInformationTitle = 8,   // "Information"
  kReplaceTitle = 10,      // own text: "Confirmation"
  kReplaceLine1 = 11,      // own text: "Destination folder already exists."
  kReplaceLine2 = 12,      // own text: "Delete folder to continue?"
  kInstallationFailed = 13,
  kFolderDialogTitle = 14, // own text: the folder dialog's title as the platform gives it
  kFolderDialogAction = 15,// own text: "Select"
  kNextDisc = 16,
  kPatchFailed = 18,
  kInstallInProgress = 19,
  kPleaseWait = 21,
  kInstallingOptions = 22, // followed by a blank and the option's caption
  kChoiceTitle = 23,
  kOptionsTitle = 24,
  kPreInstallNotesTitle = 25,
  kReleaseNotesTitle = 26,
};

constexpr int kLast = 26;  // entries after this one are ignored

// The built-in text of caption n; "" for the numbers the installer does not use (9, 17, 20), for
// those outside 0 to 26, and for 14, whose text is the platform folder dialog's own.
std::string BuiltIn(int n);

}  // namespace Captions
