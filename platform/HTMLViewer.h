#pragma once
// The framework's HTML viewer on a QTextBrowser.
//
// LoadPage shows an HTML text as a page; the base item becomes the page's location, against which
// relative references resolve (only local files are ever read; nothing is fetched from a network).
// A link to a web address goes to the desktop's opener; a link inside the page scrolls to it.
//
// While a viewer exists it binds the Edit menu items EditClear, EditCopy, EditCut, EditPaste and
// EditSelectAll of the installed menu bar to its own commands, so that they act on its page whatever
// control of its window has the focus; the items get their earlier actions back when it goes.

#include "FolderItem.h"
#include "Window.h"

#include <QPointer>
#include <QTextBrowser>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QMenuBar;
class MenuBar;

class HTMLViewer : public QTextBrowser, public RectControl {
  Q_OBJECT

public:
  HTMLViewer(Window* window, const std::string& name, int64_t left, int64_t top, int64_t width,
             int64_t height);
  ~HTMLViewer() override;

  void LoadPage(const std::string& html, const std::optional<FolderItem>& base);
  // The page's location: the base item's path; "" before a page was loaded or without a base.
  std::string PageLocation() const { return fLocation; }

  // One of the bound Edit commands, on the page: copy and select all; a page cannot be changed, so
  // cut, paste and clear do nothing.
  void EditCommand(const std::string& name);

private:
  void BindEditMenu();
  void UnbindEditMenu();

  std::string fLocation;
  struct Binding {
    std::string name;
    std::function<void()> previous;
  };
  MenuBar* fBoundBar = nullptr;
  QPointer<QMenuBar> fBoundQtBar;  // tells whether fBoundBar still exists
  std::vector<Binding> fBindings;
};
