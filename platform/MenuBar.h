#pragma once
// The framework's menu bar and menu items.
//
// The application has one menu bar, installed with MenuBar::Install. As on a desktop where the menu
// bar lives at the top of the screen, it is not drawn inside any window here; its shortcuts work in
// every Window (each Window takes the installed bar's items when it is created, or when the bar is
// installed later). Shortcuts are written "Cmd+Q"; Cmd means the Control key.
//
// Items own their children. Add an item's children before adding the item to its parent.
// Edit items named EditUndo, EditCut, EditCopy, EditPaste, EditClear and EditSelectAll act on the
// focused text control when no Action is set, as the framework's standard items do.

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QMenuBar;

class MenuItem {
public:
  // text "-" makes a separator; "&" marks the access key.
  MenuItem(const std::string& name, const std::string& text, const std::string& shortcut = "");
  virtual ~MenuItem();
  MenuItem(const MenuItem&) = delete;
  MenuItem& operator=(const MenuItem&) = delete;

  std::string Name() const { return fName; }
  std::string Text() const { return fText; }
  std::string Shortcut() const { return fShortcut; }
  bool Enabled() const;
  void SetEnabled(bool enabled);
  bool Visible() const;
  void SetVisible(bool visible);
  bool AutoEnabled() const { return fAutoEnabled; }
  void SetAutoEnabled(bool autoEnabled) { fAutoEnabled = autoEnabled; }

  void AddMenu(MenuItem* child);                       // takes ownership
  int64_t Count() const { return static_cast<int64_t>(fChildren.size()); }
  MenuItem* Item(int64_t index) const;                 // 0-based; nullptr out of range
  MenuItem* Child(const std::string& name) const;      // a direct child by name
  MenuItem* Find(const std::string& name);             // this item or any below it

  // Run when the item is chosen; without it the item does its standard work.
  std::function<void()> Action;
  // Chooses the item as a click or its shortcut does (through QuitGuard).
  void Trigger();

  QAction* QtAction() const;  // the item as it sits in its parent's menu
  void CollectShortcutActions(std::vector<QAction*>& into) const;

protected:
  virtual void StandardAction();

private:
  std::string fName, fText, fShortcut;
  bool fAutoEnabled = true;
  QAction* fAction;
  QMenu* fMenu = nullptr;
  std::vector<std::unique_ptr<MenuItem>> fChildren;
};

// The platform's Quit item: asks every open Window whether it may close (Event_CancelClose with
// appQuitting True); unless one holds back, the application ends with code 0.
class QuitMenuItem : public MenuItem {
public:
  using MenuItem::MenuItem;

protected:
  void StandardAction() override;
};

class MenuBar {
public:
  MenuBar();
  virtual ~MenuBar();
  MenuBar(const MenuBar&) = delete;
  MenuBar& operator=(const MenuBar&) = delete;

  void AddMenu(MenuItem* menu);  // takes ownership
  int64_t Count() const { return static_cast<int64_t>(fMenus.size()); }
  MenuItem* Item(int64_t index) const;
  MenuItem* Child(const std::string& name) const;
  MenuItem* Find(const std::string& name) const;  // any item, at any depth

  // Makes this the application's menu bar (the caller keeps it alive); nullptr when none is.
  void Install();
  static MenuBar* Current();
  // Lets window take this bar's shortcuts.
  void AttachTo(QWidget* window) const;

  QMenuBar* QtMenuBar() const { return fBar.get(); }

private:
  std::unique_ptr<QMenuBar> fBar;
  std::vector<std::unique_ptr<MenuItem>> fMenus;
};
