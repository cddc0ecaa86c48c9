#pragma once
// The framework's folder-choice dialog on Qt's own (non-native) file dialog, so that its title and
// button captions can be set. Its Qt objectName is "SelectFolderDialog"; tests answer it through
// the modal driver (FolderDialogAnswers.h).

#include "FolderItem.h"

#include <QFileDialog>

#include <optional>
#include <string>

class SelectFolderDialog : public QFileDialog {
  Q_OBJECT

public:
  SelectFolderDialog();

  // Each starts with the platform's own text.
  std::string Title() const;
  void SetTitle(const std::string& title);
  std::string ActionButtonCaption() const;
  void SetActionButtonCaption(const std::string& caption);
  std::string CancelButtonCaption() const;
  void SetCancelButtonCaption(const std::string& caption);

  // The folder the dialog opens in; none leaves the platform's choice. An item that is not an
  // existing folder raises std::runtime_error, as the framework does.
  std::optional<FolderItem> InitialDirectory() const { return fInitial; }
  void SetInitialDirectory(const std::optional<FolderItem>& folder);

  // Shows the dialog application-modal; the chosen folder, or none when the user cancels. A quit
  // requested meanwhile is thrown again (see Quit.h). The folder is the one selected in the list or
  // entered in the name field, whatever characters its name holds.
  std::optional<FolderItem> ShowModal();

  // Selects the existing folder at path as the choice, as a user's click on it would: the dialog
  // shows the folder that holds it, with its name in the name field; accept() then takes it.
  void SelectFolder(const std::string& path);

  // The action button and Return in the name field: the folder named is taken as one name.
  void accept() override;

private:
  QString NamedFolder() const;
  void UpdateActionButton();

  std::optional<FolderItem> fInitial;
  QString fChosen;  // the folder accept() took itself; empty when Qt's own reading took it
};

// The framework's GetFolderItem: the item at an absolute path; the empty path names the default
// folder (the user's home folder here) and a relative path is taken inside it. pathType 0 only.
FolderItem GetFolderItem(const std::string& path, int pathType = 0);

// A new file item of a unique name in the temporary folder; the file itself is not created.
// None when there is no temporary folder.
std::optional<FolderItem> GetTemporaryFolderItem();
