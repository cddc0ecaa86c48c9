#pragma once
// Answers for the folder-choice dialog ("SelectFolderDialog"), to give to a modal driver step:
//
//   driver.Expect("SelectFolderDialog").Title("Install Where?").Do(PickFolder(t / "apps"));
//   driver.Expect("SelectFolderDialog").Do(CancelFolderDialog());
//   driver.Expect("SelectFolderDialog").Do(ClickFolder(t / "apps"));   // through the widgets

#include <QWidget>

#include <functional>
#include <string>

// Chooses the existing folder at path and presses the action button. A missing folder, or a window
// that is not a folder dialog, fails the test and cancels.
std::function<void(QWidget*)> PickFolder(const std::string& path);
// Chooses the existing folder at path as a user does: the dialog goes to the folder that holds it,
// then ClickFolder clicks its row in the list and TypeFolder types its name into the name field,
// and either presses the action button with the mouse. A folder the dialog does not take fails the
// test and cancels.
std::function<void(QWidget*)> ClickFolder(const std::string& path);
std::function<void(QWidget*)> TypeFolder(const std::string& path);
// Presses the cancel button.
std::function<void(QWidget*)> CancelFolderDialog();

// Captions of a folder dialog's buttons as the user sees them ("" when window is no folder dialog).
std::string FolderDialogActionCaption(QWidget* window);
std::string FolderDialogCancelCaption(QWidget* window);
