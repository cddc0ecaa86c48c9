#include "FolderDialogAnswers.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

QPushButton* DialogButton(QWidget* window, QDialogButtonBox::ButtonRole role) {
  auto* box = window->findChild<QDialogButtonBox*>();
  if (!box) return nullptr;
  for (QAbstractButton* b : box->buttons())
    if (box->buttonRole(b) == role) return qobject_cast<QPushButton*>(b);
  return nullptr;
}

}  // namespace

std::function<void(QWidget*)> PickFolder(const std::string& path) {
  return [path](QWidget* window) {
    auto* dialog = qobject_cast<QFileDialog*>(window);
    if (!dialog) {
      ADD_FAILURE() << "window '" << window->objectName().toStdString() << "' is no folder dialog";
      window->hide();
      return;
    }
    const QString folder = QString::fromStdString(path);
    if (!QDir(folder).exists()) {
      ADD_FAILURE() << "no folder to pick at " << path;
      dialog->reject();
      return;
    }
    dialog->selectFile(folder);
    // accept() checks the choice as the action button does; it ends the loop only for a folder.
    static_cast<QDialog*>(dialog)->accept();
    if (dialog->isVisible()) {
      ADD_FAILURE() << "the folder dialog did not take " << path;
      dialog->reject();
    }
  };
}

std::function<void(QWidget*)> CancelFolderDialog() {
  return [](QWidget* window) {
    if (QPushButton* cancel = DialogButton(window, QDialogButtonBox::RejectRole)) {
      cancel->click();
    } else {
      ADD_FAILURE() << "no cancel button in '" << window->objectName().toStdString() << "'";
      window->hide();
    }
  };
}

std::string FolderDialogActionCaption(QWidget* window) {
  QPushButton* b = DialogButton(window, QDialogButtonBox::AcceptRole);
  return b ? b->text().toStdString() : "";
}

std::string FolderDialogCancelCaption(QWidget* window) {
  QPushButton* b = DialogButton(window, QDialogButtonBox::RejectRole);
  return b ? b->text().toStdString() : "";
}
