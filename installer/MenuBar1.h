#pragma once
// The application's menu bar: File (Quit) and Edit (Undo, Cut, Copy, Paste, Delete, Select All).
// The Edit items act on the focused text control by the platform's standard behaviour.

#include "MenuBar.h"

class MenuBar1 : public MenuBar {
public:
  MenuBar1();
  void Untitled0();  // the File menu
  void Untitled1();  // the Edit menu
};
