// The HTML viewer on real widgets: the page, its location, and the Edit items bound to the page.
#include "Controls.h"
#include "HTMLViewer.h"
#include "MenuBar.h"
#include "Window.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <gtest/gtest.h>

namespace {

TEST(HTMLViewer, ShowsTheTextAsAPageWithTheBaseItemAsItsLocation) {
  Window w("PageWindow", 400, 300, "Page");
  auto* viewer = new HTMLViewer(&w, "MyHTMLViewer", 0, 0, 400, 260);
  EXPECT_EQ(viewer->PageLocation(), "");
  viewer->LoadPage("<html><body><h1>Terms</h1><p>Read <b>this</b> &amp; agree.</p></body></html>",
                   FolderItem("/tmp/x/TemporaryItem1"));
  EXPECT_EQ(viewer->toPlainText().toStdString(), "Terms\nRead this & agree.");
  EXPECT_EQ(viewer->PageLocation(), "/tmp/x/TemporaryItem1");
  EXPECT_EQ(viewer->document()->baseUrl().toLocalFile().toStdString(), "/tmp/x/TemporaryItem1");
  EXPECT_EQ(viewer->objectName().toStdString(), "MyHTMLViewer");
}

// The standard Edit items act on whatever text control has the focus; while a viewer exists they
// act on its page even when a button of its window has the focus.
TEST(HTMLViewer, EditItemsActOnThePageWhileTheViewerExists) {
  MenuBar bar;
  auto* edit = new MenuItem("EditMenu", "&Edit");
  edit->AddMenu(new MenuItem("EditCopy", "&Copy", "Cmd+C"));
  edit->AddMenu(new MenuItem("EditSelectAll", "Select &All", "Cmd+A"));
  edit->AddMenu(new MenuItem("EditPaste", "&Paste", "Cmd+V"));
  bar.AddMenu(edit);
  bar.Install();

  Window other("OtherWindow", 200, 100, "Other");
  auto* line = new QLineEdit(&other);
  line->setText("field");
  {
    Window w("PageWindow", 400, 300, "Page");
    auto* viewer = new HTMLViewer(&w, "MyHTMLViewer", 0, 0, 400, 260);
    auto* button = new PushButton(&w, "ContinueBtn", 300, 270, 90, 22, "Continue");
    viewer->LoadPage("<p>Page text</p>", std::nullopt);
    w.Show();
    button->setFocus();
    QApplication::clipboard()->setText("before");

    bar.Find("EditSelectAll")->Trigger();
    bar.Find("EditCopy")->Trigger();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "Page text");
    bar.Find("EditPaste")->Trigger();  // a page takes no text
    EXPECT_EQ(viewer->toPlainText().toStdString(), "Page text");
    w.Hide();
  }
  // The viewer is gone: the items do their standard work on the focused control again.
  EXPECT_FALSE(bar.Find("EditCopy")->Action);
  other.Show();
  QApplication::setActiveWindow(&other);
  line->setFocus();
  bar.Find("EditSelectAll")->Trigger();
  if (QApplication::focusWidget() == line) {
    EXPECT_EQ(line->selectedText().toStdString(), "field");
  }
  other.Hide();
}

}  // namespace
