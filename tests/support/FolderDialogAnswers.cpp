#include "FolderDialogAnswers.h"

#include "SelectFolderDialog.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace {

QPushButton* DialogButton(QWidget* window, QDialogButtonBox::ButtonRole role) {
  auto* box = window->findChild<QDialogButtonBox*>();
  if (!box) return nullptr;
  for (QAbstractButton* b : box->buttons())
    if (box->buttonRole(b) == role) return qobject_cast<QPushButton*>(b);
  return nullptr;
}

// The folder dialog, or none after failing the test for a window that is not one.
SelectFolderDialog* FolderDialog(QWidget* window) {
  auto* dialog = qobject_cast<SelectFolderDialog*>(window);
  if (!dialog) {
    ADD_FAILURE() << "window '" << window->objectName().toStdString() << "' is no folder dialog";
    window->hide();
  }
  return dialog;
}

// Presses the action button with the mouse; the dialog must then be closed.
void PressAction(QFileDialog* dialog, const std::string& path) {
  QPushButton* action = DialogButton(dialog, QDialogButtonBox::AcceptRole);
  if (!action || !action->isEnabled()) {
    ADD_FAILURE() << "the folder dialog's action button cannot be pressed for " << path;
  } else {
    QTest::mouseClick(action, Qt::LeftButton);
    if (dialog->isVisible()) ADD_FAILURE() << "the folder dialog did not take " << path;
  }
  if (dialog->isVisible()) dialog->reject();
}

// Shows the folder that holds path in the dialog; false (the test failed) when path is no folder.
bool GoToParent(QFileDialog* dialog, const std::string& path) {
  const QFileInfo folder(QString::fromStdString(path));
  if (!folder.isDir()) {
    ADD_FAILURE() << "no folder to pick at " << path;
    dialog->reject();
    return false;
  }
  dialog->setDirectory(folder.absolutePath());
  // The user's dialog is the active window: the name field's focus decides what Qt writes into it.
  dialog->activateWindow();
  if (!QTest::qWaitForWindowActive(dialog)) ADD_FAILURE() << "the folder dialog did not become active";
  return true;
}

}  // namespace

std::function<void(QWidget*)> ClickFolder(const std::string& path) {
  return [path](QWidget* window) {
    SelectFolderDialog* dialog = FolderDialog(window);
    if (!dialog || !GoToParent(dialog, path)) return;
    QAbstractItemView* view = nullptr;
    for (const char* name : {"listView", "treeView"})
      if (auto* v = dialog->findChild<QAbstractItemView*>(name); v && v->isVisible()) view = v;
    auto* model = view ? qobject_cast<QFileSystemModel*>(view->model()) : nullptr;
    QModelIndex row;
    const bool shown = model && QTest::qWaitFor([&] {
      row = model->index(QString::fromStdString(path));
      if (!row.isValid()) return false;
      view->scrollTo(row);
      return view->viewport()->rect().contains(view->visualRect(row).center());
    });
    if (!shown) {
      ADD_FAILURE() << "the folder dialog's list does not show " << path;
      dialog->reject();
      return;
    }
    // A click gives the list the keyboard focus before it selects.
    view->setFocus(Qt::MouseFocusReason);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(row).center());
    PressAction(dialog, path);
  };
}

std::function<void(QWidget*)> TypeFolder(const std::string& path) {
  return [path](QWidget* window) {
    SelectFolderDialog* dialog = FolderDialog(window);
    if (!dialog || !GoToParent(dialog, path)) return;
    auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
    if (!edit) {
      ADD_FAILURE() << "the folder dialog has no name field";
      dialog->reject();
      return;
    }
    edit->setFocus(Qt::MouseFocusReason);
    edit->clear();
    QTest::keyClicks(edit, QFileInfo(QString::fromStdString(path)).fileName());
    PressAction(dialog, path);
  };
}

std::function<void(QWidget*)> PickFolder(const std::string& path) {
  return [path](QWidget* window) {
    SelectFolderDialog* dialog = FolderDialog(window);
    if (!dialog) return;
    const QString folder = QString::fromStdString(path);
    if (!QDir(folder).exists()) {
      ADD_FAILURE() << "no folder to pick at " << path;
      dialog->reject();
      return;
    }
    dialog->SelectFolder(path);
    // accept() checks the choice as the action button does; it ends the loop only for a folder.
    dialog->accept();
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
