#pragma once
// Answers for the folder-choice dialog ("SelectFolderDialog"), to give to a modal driver step:
//
//   driver.Expect("SelectFolderDialog").Title("Install Where?").Do(PickFolder(t / "apps"));
//   driver.Expect("SelectFolderDialog").Do(CancelFolderDialog());

#include <QWidget>

#include <functional>
#include <string>

// Chooses the existing folder at path and presses the action button. A missing folder, or a window
// that is not a folder dialog, fails the test and cancels.
std::function<void(QWidget*)> PickFolder(const std::string& path);
// Presses the cancel button.
std::function<void(QWidget*)> CancelFolderDialog();

// Captions of a folder dialog's buttons as the user sees them ("" when window is no folder dialog).
std::string FolderDialogActionCaption(QWidget* window);
std::string FolderDialogCancelCaption(QWidget* window);
