#include "SelectFolderDialog.h"

#include "Quit.h"
#include "SpecialFolder.h"


#include <atomic>
#include <stdexcept>
#include <unistd.h>

SelectFolderDialog::SelectFolderDialog() {
  setObjectName("SelectFolderDialog");
  setOption(QFileDialog::DontUseNativeDialog, true);
  setFileMode(QFileDialog::Directory);
  setOption(QFileDialog::ShowDirsOnly, true);
  setAcceptMode(QFileDialog::AcceptOpen);
  setWindowTitle("Choose a Folder");
}

std::string SelectFolderDialog::Title() const { return windowTitle().toStdString(); }
void SelectFolderDialog::SetTitle(const std::string& title) { setWindowTitle(QString::fromStdString(title)); }

std::string SelectFolderDialog::ActionButtonCaption() const {
  return labelText(QFileDialog::Accept).toStdString();
}
void SelectFolderDialog::SetActionButtonCaption(const std::string& caption) {
  setLabelText(QFileDialog::Accept, QString::fromStdString(caption));
}

std::string SelectFolderDialog::CancelButtonCaption() const {
  return labelText(QFileDialog::Reject).toStdString();
}
void SelectFolderDialog::SetCancelButtonCaption(const std::string& caption) {
  setLabelText(QFileDialog::Reject, QString::fromStdString(caption));
}

void SelectFolderDialog::SetInitialDirectory(const std::optional<FolderItem>& folder) {
  if (folder && !folder->Directory())
    throw std::runtime_error("not a folder: " + folder->NativePath());
  fInitial = folder;
  if (folder) setDirectory(QString::fromStdString(folder->NativePath()));
}

std::optional<FolderItem> SelectFolderDialog::ShowModal() {
  QuitGuard::RethrowIfPending();
  setWindowModality(Qt::ApplicationModal);
  const int result = exec();
  QuitGuard::RethrowIfPending();
  if (result != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = selectedFiles();
  if (chosen.isEmpty() || chosen.first().isEmpty()) return std::nullopt;
  return FolderItem(chosen.first().toStdString());
}

FolderItem GetFolderItem(const std::string& path, int /*pathType*/) {
  if (!path.empty() && path.front() == '/') return FolderItem(path);
  FolderItem home = SpecialFolder::UserHome();
  return path.empty() ? home : home.Child(path);
}

std::optional<FolderItem> GetTemporaryFolderItem() {
  std::optional<FolderItem> temp = SpecialFolder::Temporary();
  if (!temp) return std::nullopt;
  static std::atomic<unsigned> counter{0};
  for (;;) {
    FolderItem item = temp->Child("TemporaryItem" + std::to_string(::getpid()) + "-" +
                                  std::to_string(counter.fetch_add(1)));
    if (!item.Exists() && !item.IsAlias()) return item;
  }
}
