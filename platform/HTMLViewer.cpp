/*
 * Shows HTML on a QTextBrowser and handles links itself: in-page anchors scroll, and web and mail
 * links go to ShowURL. While the viewer lives, it takes over the Edit items found in the current
 * MenuBar. It saves each item's earlier action and restores those actions when it is destroyed.
 */
#include "HTMLViewer.h"

#include "MenuBar.h"
#include "MsgBox.h"

#include <QMenuBar>
#include <QUrl>

namespace {
const char* const kBoundItems[] = {"EditClear", "EditCopy", "EditCut", "EditPaste", "EditSelectAll"};
}

HTMLViewer::HTMLViewer(Window* window, const std::string& name, int64_t left, int64_t top,
                       int64_t width, int64_t height)
    : QTextBrowser(window), RectControl(this, name, left, top, width, height) {
  // The browser does not navigate by itself; the anchorClicked handler decides what each link
  // does.
  setOpenLinks(false);
  connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
    // A link like "#terms" has no scheme but has a fragment, so the page scrolls to it. Any other
    // scheme, such as a local file, is ignored.
    if (url.scheme().isEmpty() && !url.fragment().isEmpty()) {
      scrollToAnchor(url.fragment());
    } else if (url.scheme() == "http" || url.scheme() == "https" || url.scheme() == "mailto") {
      ShowURL(url.toString().toStdString());
    }
  });
  BindEditMenu();
}

HTMLViewer::~HTMLViewer() { UnbindEditMenu(); }

void HTMLViewer::LoadPage(const std::string& html, const std::optional<FolderItem>& base) {
  fLocation = base ? base->NativePath() : "";
  const QUrl location = base ? QUrl::fromLocalFile(QString::fromStdString(fLocation)) : QUrl();
  // The base is set before the HTML is parsed, so relative references resolve against it. It is
  // set again afterwards, so baseUrl() still reports the location once the page is in.
  document()->setBaseUrl(location);
  setHtml(QString::fromStdString(html));
  document()->setBaseUrl(location);
}

void HTMLViewer::EditCommand(const std::string& name) {
  // Only copy and select all act. The other bound names fall through, which makes cut, paste and
  // clear do nothing on the page.
  if (name == "EditCopy")
    copy();
  else if (name == "EditSelectAll")
    selectAll();
}

void HTMLViewer::BindEditMenu() {
  MenuBar* bar = MenuBar::Current();
  // With no installed bar nothing is bound, and fBoundQtBar stays null, so UnbindEditMenu returns
  // at once.
  if (!bar) return;
  fBoundBar = bar;
  fBoundQtBar = bar->QtMenuBar();
  // If the viewer is gone while an item still holds this action, the action does nothing.
  QPointer<HTMLViewer> self(this);
  for (const char* name : kBoundItems) {
    MenuItem* item = bar->Find(name);
    if (!item) continue;
    // The earlier action is saved before it is replaced, so that unbinding can put it back.
    fBindings.push_back({name, item->Action});
    item->Action = [self, command = std::string(name)] {
      if (self) self->EditCommand(command);
    };
  }
}

void HTMLViewer::UnbindEditMenu() {
  if (!fBoundQtBar) return;  // the bar went before the viewer
  // Items are looked up by name again and restored in reverse order of binding; a name no longer
  // found is skipped.
  for (auto it = fBindings.rbegin(); it != fBindings.rend(); ++it)
    if (MenuItem* item = fBoundBar->Find(it->name)) item->Action = it->previous;
  fBindings.clear();
}
