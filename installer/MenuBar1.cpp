/*
 * Builds the application's menu bar on construction: Untitled0 adds the File menu with Quit, then
 * Untitled1 adds the Edit menu. Each submenu is filled before the bar takes it, and every item has
 * its own name, which is how Find looks items up.
 */
#include "MenuBar1.h"

MenuBar1::MenuBar1() {
  Untitled0();
  Untitled1();
}

void MenuBar1::Untitled0() {
  auto* fileMenu = new MenuItem("FileMenu", "&File");
  fileMenu->AddMenu(new QuitMenuItem("FileQuit", "&Quit", "Cmd+Q"));
  AddMenu(fileMenu);
}

void MenuBar1::Untitled1() {
  auto* editMenu = new MenuItem("EditMenu", "&Edit");
  editMenu->AddMenu(new MenuItem("EditUndo", "&Undo", "Cmd+Z"));
  // The two "-" items are told apart only by their names, UntitledMenu1 and UntitledMenu0.
  editMenu->AddMenu(new MenuItem("UntitledMenu1", "-"));
  editMenu->AddMenu(new MenuItem("EditCut", "Cu&t", "Cmd+X"));
  editMenu->AddMenu(new MenuItem("EditCopy", "&Copy", "Cmd+C"));
  editMenu->AddMenu(new MenuItem("EditPaste", "&Paste", "Cmd+V"));
  editMenu->AddMenu(new MenuItem("EditClear", "&Delete"));
  editMenu->AddMenu(new MenuItem("UntitledMenu0", "-"));
  editMenu->AddMenu(new MenuItem("EditSelectAll", "Select &All", "Cmd+A"));
  AddMenu(editMenu);
}
