#include "SelectFolderDialog.h"

#include "Quit.h"
#include "SpecialFolder.h"


#include <QDialogButtonBox>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalBlocker>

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
  // Run after Qt's own updates of the action button, which disable it for a name holding a quote.
  if (auto* edit = findChild<QLineEdit*>("fileNameEdit"))
    connect(edit, &QLineEdit::textChanged, this, [this] { UpdateActionButton(); });
  if (auto* list = findChild<QListView*>("listView")) {
    connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdateActionButton(); });
    connect(list->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { UpdateActionButton(); });
  }
}

// Qt reads a name field that holds a double quote as a list of quoted names ("a" "b"), which cannot
// name a folder whose own name holds one; any other text it reads as one name, as written. Such a
// text names the folder it spells, else the one selected in the list; "" leaves it to Qt.
QString SelectFolderDialog::NamedFolder() const {
  auto* edit = findChild<QLineEdit*>("fileNameEdit");
  auto* list = findChild<QListView*>("listView");
  if (!edit || !list || !edit->text().contains(u'"')) return {};
  const QString text = edit->text();
  // Entered: a name inside the folder shown, or an absolute path.
  const QFileInfo entered(directory(), text);
  if (entered.isDir()) return entered.absoluteFilePath();
  // Selected: the text is the one Qt wrote for the selection, the name alone or, where its reading
  // of that name selected more rows, their quoted list; the row the user went to is the folder.
  const QItemSelectionModel* selection = list->selectionModel();
  const QModelIndexList rows = selection->selectedRows();
  QStringList names;
  for (const QModelIndex& row : rows)
    names << (rows.size() > 1 ? u'"' + row.data().toString() + u'"' : row.data().toString());
  const QModelIndex current = selection->currentIndex().siblingAtColumn(0);
  if (names.join(u' ') != text || !rows.contains(current)) return {};
  const QFileInfo selected(current.data(QFileSystemModel::FilePathRole).toString());
  return selected.isDir() ? selected.absoluteFilePath() : QString();
}

void SelectFolderDialog::UpdateActionButton() {
  auto* box = findChild<QDialogButtonBox*>("buttonBox");
  QPushButton* action = box ? box->button(QDialogButtonBox::Open) : nullptr;
  if (action && !NamedFolder().isEmpty()) action->setEnabled(true);
}

void SelectFolderDialog::SelectFolder(const std::string& path) {
  const QString folder = QString::fromStdString(path);
  // Qt reads the name it writes into the field at once, and selects what its reading names.
  auto* edit = findChild<QLineEdit*>("fileNameEdit");
  const QSignalBlocker quiet(folder.contains(u'"') ? edit : nullptr);
  selectFile(folder);
  UpdateActionButton();
}

void SelectFolderDialog::accept() {
  const QString named = NamedFolder();
  if (named.isEmpty()) {
    QFileDialog::accept();  // Qt's own reading, its messages and its ".." included
    return;
  }
  fChosen = named;
  QDialog::accept();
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
  fChosen.clear();
  const int result = exec();
  QuitGuard::RethrowIfPending();
  if (result != QDialog::Accepted) return std::nullopt;
  const QString chosen = fChosen.isEmpty() ? selectedFiles().value(0) : fChosen;
  if (chosen.isEmpty()) return std::nullopt;
  return FolderItem(chosen.toStdString());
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
