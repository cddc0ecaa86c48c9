/*
 * Builds menus from MenuItem trees, each item a QAction that becomes a QMenu's action once it gets
 * children, with children owned through unique_ptrs. Choosing an item runs its Action, or else its
 * StandardAction, inside QuitGuard::Run: plain items send edit commands to the focused text
 * control, and the Quit item asks windows first. The installed bar, kept in a static pointer, is
 * never shown; its leaf shortcut actions are added to every top-level Window so shortcuts fire
 * there.
 */
#include "MenuBar.h"

#include "Quit.h"
#include "Window.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace {

MenuBar*& CurrentBar() {
  static MenuBar* bar = nullptr;
  return bar;
}

// Only the text "Cmd+" is rewritten: "Cmd+Shift+S" becomes "Ctrl+Shift+S" before QKeySequence
// parses it.
QKeySequence ToKeySequence(const std::string& shortcut) {
  QString s = QString::fromStdString(shortcut);
  s.replace("Cmd+", "Ctrl+");
  return QKeySequence(s);
}

// The framework's standard edit commands on whichever text control has the focus.
void EditCommand(const std::string& name) {
  // With no focused text control nothing matches and the command does nothing; unknown names fall
  // through every test as well.
  QWidget* w = QApplication::focusWidget();
  if (auto* line = qobject_cast<QLineEdit*>(w)) {
    if (name == "EditUndo") line->undo();
    if (name == "EditCut") line->cut();
    if (name == "EditCopy") line->copy();
    if (name == "EditPaste") line->paste();
    if (name == "EditClear") line->del();
    if (name == "EditSelectAll") line->selectAll();
  } else if (auto* text = qobject_cast<QTextEdit*>(w)) {
    if (name == "EditUndo") text->undo();
    if (name == "EditCut") text->cut();
    if (name == "EditCopy") text->copy();
    if (name == "EditPaste") text->paste();
    // Edits through the text cursor are not stopped by the control's read-only flag, hence the
    // check.
    if (name == "EditClear" && !text->isReadOnly()) text->textCursor().removeSelectedText();
    if (name == "EditSelectAll") text->selectAll();
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
    if (name == "EditUndo") plain->undo();
    if (name == "EditCut") plain->cut();
    if (name == "EditCopy") plain->copy();
    if (name == "EditPaste") plain->paste();
    if (name == "EditClear" && !plain->isReadOnly()) plain->textCursor().removeSelectedText();
    if (name == "EditSelectAll") plain->selectAll();
  }
}

}  // namespace

// --- MenuItem ---

MenuItem::MenuItem(const std::string& name, const std::string& text, const std::string& shortcut)
    : fName(name), fText(text), fShortcut(shortcut), fAction(new QAction(QString::fromStdString(text))) {
  fAction->setObjectName(QString::fromStdString(name));
  if (text == "-") fAction->setSeparator(true);
  if (!shortcut.empty()) fAction->setShortcut(ToKeySequence(shortcut));
  // The action is the connection's context, so the slot goes away when the destructor deletes the
  // action and never runs on a destroyed item.
  QObject::connect(fAction, &QAction::triggered, fAction, [this] { Trigger(); });
}

MenuItem::~MenuItem() {
  fChildren.clear();
  delete fMenu;
  delete fAction;
}

bool MenuItem::Enabled() const { return QtAction()->isEnabled(); }
void MenuItem::SetEnabled(bool enabled) { QtAction()->setEnabled(enabled); }
bool MenuItem::Visible() const { return QtAction()->isVisible(); }
void MenuItem::SetVisible(bool visible) { QtAction()->setVisible(visible); }

// The first child creates the menu, and from then on QtAction returns the menu's action instead of
// fAction, so a parent must take this item only after its first child.
void MenuItem::AddMenu(MenuItem* child) {
  if (!fMenu) {
    fMenu = new QMenu(QString::fromStdString(fText));
    fMenu->setObjectName(QString::fromStdString(fName));
  }
  fMenu->addAction(child->QtAction());
  fChildren.emplace_back(child);
}

MenuItem* MenuItem::Item(int64_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return fChildren[static_cast<size_t>(index)].get();
}

MenuItem* MenuItem::Child(const std::string& name) const {
  for (const auto& c : fChildren)
    if (c->Name() == name) return c.get();
  return nullptr;
}

MenuItem* MenuItem::Find(const std::string& name) {
  if (fName == name) return this;
  for (const auto& c : fChildren)
    if (MenuItem* found = c->Find(name)) return found;
  return nullptr;
}

QAction* MenuItem::QtAction() const { return fMenu ? fMenu->menuAction() : fAction; }

void MenuItem::CollectShortcutActions(std::vector<QAction*>& into) const {
  // Only leaf items with a shortcut count; an item with a submenu contributes none of its own.
  if (!fShortcut.empty() && !fMenu) into.push_back(fAction);
  for (const auto& c : fChildren) c->CollectShortcutActions(into);
}

void MenuItem::Trigger() {
  QuitGuard::Run([this] {
    if (Action)
      Action();
    else
      StandardAction();
  });
}

void MenuItem::StandardAction() { EditCommand(fName); }

void QuitMenuItem::StandardAction() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* window = dynamic_cast<Window*>(w);
    // The first visible Window that cancels stops the quit, and windows after it are not asked.
    if (window && !window->isHidden() && window->Event_CancelClose(true)) return;
  }
  Quit(0);
}

// --- MenuBar ---

MenuBar::MenuBar() : fBar(std::make_unique<QMenuBar>()) {}

MenuBar::~MenuBar() {
  // Clears the current pointer so Current never returns a destroyed bar.
  if (CurrentBar() == this) CurrentBar() = nullptr;
  fMenus.clear();
}

void MenuBar::AddMenu(MenuItem* menu) {
  fBar->addAction(menu->QtAction());
  fMenus.emplace_back(menu);
  // An installed bar passes the new shortcuts to the open Windows at once; AttachTo skips actions
  // a window already has.
  if (CurrentBar() == this)
    for (QWidget* w : QApplication::topLevelWidgets())
      if (dynamic_cast<Window*>(w)) AttachTo(w);
}

MenuItem* MenuBar::Item(int64_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return fMenus[static_cast<size_t>(index)].get();
}

MenuItem* MenuBar::Child(const std::string& name) const {
  for (const auto& m : fMenus)
    if (m->Name() == name) return m.get();
  return nullptr;
}

MenuItem* MenuBar::Find(const std::string& name) const {
  for (const auto& m : fMenus)
    if (MenuItem* found = m->Find(name)) return found;
  return nullptr;
}

void MenuBar::Install() {
  CurrentBar() = this;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (dynamic_cast<Window*>(w)) AttachTo(w);
}

MenuBar* MenuBar::Current() { return CurrentBar(); }

void MenuBar::AttachTo(QWidget* window) const {
  std::vector<QAction*> actions;
  for (const auto& m : fMenus) m->CollectShortcutActions(actions);
  for (QAction* a : actions)
    if (!window->actions().contains(a)) window->addAction(a);
}
