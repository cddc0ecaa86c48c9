#include "SelectFolderDialog.h"

#include "Quit.h"
#include "SpecialFolder.h"


#include <QFileIconProvider>

#include <atomic>
#include <stdexcept>
#include <unistd.h>

namespace {

// Icons and kinds by folder or file only. Qt's own provider reads the start of every listed file to
// tell its type, and a read from a pipe or a device file in a browsed folder can block forever.
class PlainIconProvider : public QFileIconProvider {
public:
  QIcon icon(IconType type) const override { return QFileIconProvider::icon(type); }
  QIcon icon(const QFileInfo& info) const override {
    return QFileIconProvider::icon(info.isDir() ? QFileIconProvider::Folder : QFileIconProvider::File);
  }
  QString type(const QFileInfo& info) const override { return info.isDir() ? "Folder" : "File"; }
};

}  // namespace

SelectFolderDialog::SelectFolderDialog() {
  static PlainIconProvider provider;
  setObjectName("SelectFolderDialog");
  setOption(QFileDialog::DontUseNativeDialog, true);
  setIconProvider(&provider);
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
