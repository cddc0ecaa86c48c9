// The two text dialogs on real widgets: forms, answers by mouse and keyboard, resizing, renders.
#include "LicenseAgreementWindow.h"
#include "MenuBar1.h"
#include "ModalDriver.h"
#include "RenderPng.h"
#include "SelectFolderDialog.h"
#include "TPreActivationMessageHTMLDlg.h"

#include <QApplication>
#include <QClipboard>
#include <QRect>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Packs a control's left, top, width and height into a QRect, so one EXPECT_EQ checks a whole
// placement.
QRect Place(const RectControl* c) {
  return QRect(static_cast<int>(c->Left()), static_cast<int>(c->Top()), static_cast<int>(c->Width()),
               static_cast<int>(c->Height()));
}

const char* const kLicence =
    "SOFTWARE LICENSE AGREEMENT\n\n"
    "1. Grant. You may install and use one copy of the software on each computer you own.\n"
    "2. Restrictions. You may not rent, lease or lend the software.\n"
    "3. No warranty. The software is provided as is, without warranty of any kind.\n";

const char* const kLicenceHtml =
    "<HTML><body><h2>Software License Agreement</h2>"
    "<p>By pressing <b>I Agree</b> you accept these terms:</p>"
    "<ol><li>You may install one copy on each computer you own.</li>"
    "<li>You may not rent, lease or lend the software.</li>"
    "<li>The software is provided <i>as is</i>.</li></ol></body></HTML>";

// Checks both forms as built, before anything is shown: names, sizes, placements, captions, the
// default and cancel flags, and an empty answer.
TEST(TextDialogs, FormsOfBothDialogs) {
  LicenseAgreementWindow plain;
  EXPECT_EQ(plain.objectName().toStdString(), "LicenseAgreementWindow");
  EXPECT_EQ(plain.Title(), "License Agreement");
  EXPECT_EQ(QSize(int(plain.Width()), int(plain.Height())), QSize(690, 410));
  EXPECT_EQ(Place(plain.AgreementEdit()), QRect(20, 14, 650, 344));
  EXPECT_EQ(Place(plain.QuitBtn()), QRect(498, 370, 80, 20));
  EXPECT_EQ(Place(plain.OKBtn()), QRect(590, 370, 80, 20));
  EXPECT_TRUE(plain.AgreementEdit()->ReadOnly());
  EXPECT_EQ(plain.AgreementEdit()->Text(), "");
  EXPECT_EQ(plain.QuitBtn()->Caption(), "Quit");
  EXPECT_EQ(plain.OKBtn()->Caption(), "I Agree");
  EXPECT_TRUE(plain.OKBtn()->Default());
  // The plain dialog has no cancel button, which is why Escape answers nothing there.
  EXPECT_FALSE(plain.QuitBtn()->Default() || plain.QuitBtn()->Cancel() || plain.OKBtn()->Cancel());
  EXPECT_EQ(plain.fBtnName, "");

  TPreActivationMessageHTMLDlg html;
  EXPECT_EQ(html.objectName().toStdString(), "TPreActivationMessageHTMLDlg");
  EXPECT_EQ(QSize(int(html.Width()), int(html.Height())), QSize(762, 511));
  EXPECT_EQ(Place(html.MyHTMLViewer()), QRect(0, 0, 762, 460));
  EXPECT_EQ(Place(html.ContinueBtn()), QRect(642, 472, 100, 22));
  EXPECT_EQ(Place(html.QuitBtn()), QRect(530, 472, 100, 22));
  EXPECT_EQ(html.ContinueBtn()->Caption(), "Continue");
  EXPECT_EQ(html.QuitBtn()->Caption(), "Quit");
  EXPECT_TRUE(html.ContinueBtn()->Default());
  EXPECT_TRUE(html.QuitBtn()->Cancel());
  EXPECT_FALSE(html.ContinueBtn()->Cancel() || html.QuitBtn()->Default());
  EXPECT_EQ(html.fBtnName, "");
}

// Every way a user can answer, and the name each one stores. Escape in the plain dialog answers
// nothing: the window stays open until a button is pressed.
TEST(TextDialogs, AnswerIsTheNameOfTheButtonWhetherClickedOrKeyed) {
  // One row per way of answering. An answer of "" marks an action that must leave the window open.
  struct Case {
    bool html;
    const char* action;  // a button name, "Return" or "Escape"
    const char* answer;  // "" when the action leaves the window open
  } cases[] = {
      {false, "QuitBtn", "QuitBtn"},  {false, "OKBtn", "OKBtn"},   {false, "Return", "OKBtn"},
      {false, "Escape", ""},          {true, "QuitBtn", "QuitBtn"}, {true, "ContinueBtn", "ContinueBtn"},
      {true, "Return", "ContinueBtn"}, {true, "Escape", "QuitBtn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.html ? "html " : "plain ") + c.action);
    LicenseAgreementWindow plain;
    TPreActivationMessageHTMLDlg html;
    // Both dialogs are built each time. w and answer are bound to the one under test, so the rest
    // of the loop serves both.
    Window& w = c.html ? static_cast<Window&>(html) : plain;
    const std::string& answer = c.html ? html.fBtnName : plain.fBtnName;
    if (c.html)
      html.MyHTMLViewer()->LoadPage(kLicenceHtml, GetTemporaryFolderItem());
    else
      plain.AgreementEdit()->SetText(kLicence);

    ModalDriver driver;
    const std::string action = c.action;
    const std::string expected = c.answer;
    // The callback acts on the window while ShowModal runs below, either sending the key or
    // pressing the named button.
    driver.Expect(w.objectName().toStdString()).Do([&](QWidget* win) {
      if (action == "Return" || action == "Escape")
        ModalDriver::SendKey(win, action == "Return" ? Qt::Key_Return : Qt::Key_Escape);
      else
        EXPECT_TRUE(ModalDriver::PressButton(win, action));
      // For an action that must not answer, the window must still be up with no answer. Pressing
      // OKBtn then closes it so ShowModal can return.
      if (expected.empty()) {
        EXPECT_TRUE(win->isVisible());
        EXPECT_EQ(answer, "");
        ModalDriver::PressButton(win, "OKBtn");
      }
    });
    w.ShowModal();
    EXPECT_TRUE(w.isHidden());
    // For plain Escape, expected is "", so the stored answer must be the "OKBtn" pressed
    // afterwards.
    EXPECT_EQ(answer, expected.empty() ? "OKBtn" : expected);
  }
}

// The plain dialog used for notes: the Quit button is hidden, and the accept button stays where it
// was.
TEST(TextDialogs, HiddenQuitButtonLeavesTheAcceptButtonInPlace) {
  LicenseAgreementWindow plain;
  plain.SetTitle("Information");
  plain.QuitBtn()->SetVisible(false);
  plain.OKBtn()->SetCaption("OK");
  plain.AgreementEdit()->SetText("Version 2.0");
  ModalDriver driver;
  // The window must show the set title and text before the check runs and OKBtn is pressed.
  driver.Expect("LicenseAgreementWindow").Title("Information").Text("AgreementEdit", "Version 2.0")
      .Check([](QWidget* w) {
        EXPECT_FALSE(ModalDriver::PressButton(w, "QuitBtn"));  // nothing to press
        EXPECT_TRUE(w->isVisible());
      })
      .Press("OKBtn");
  plain.ShowModal();
  EXPECT_EQ(plain.fBtnName, "OKBtn");
  EXPECT_EQ(Place(plain.OKBtn()), QRect(590, 370, 80, 20));
}

// Text areas grow with the window and buttons keep their distance to the right and bottom edges;
// the user cannot go below the minimum size.
TEST(TextDialogs, ResizingMovesTheButtonsAndGrowsTheText) {
  LicenseAgreementWindow plain;
  // In the trace, width goes from 690 to 900 (+210) and height from 410 to 600 (+190). The edit
  // becomes 650 + 210 = 860 by 344 + 190 = 534, Quit moves to 498 + 210 = 708, and both buttons
  // move to y 370 + 190 = 560.
  plain.SetWidth(900);
  plain.SetHeight(600);
  EXPECT_EQ(Place(plain.AgreementEdit()), QRect(20, 14, 860, 534));
  EXPECT_EQ(Place(plain.QuitBtn()), QRect(708, 560, 80, 20));
  EXPECT_EQ(Place(plain.OKBtn()), QRect(800, 560, 80, 20));

  TPreActivationMessageHTMLDlg html;
  // Height 511 - 200 = 311 shrinks the viewer to 460 - 200 = 260 and moves Continue up from 472 to
  // 272. The width is unchanged.
  html.SetHeight(311);
  EXPECT_EQ(Place(html.MyHTMLViewer()), QRect(0, 0, 762, 260));
  EXPECT_EQ(Place(html.ContinueBtn()), QRect(642, 272, 100, 22));

  // A user drags the shown windows smaller than they may be.
  ModalDriver driver;
  // The expectations are queued in the same order as the ShowModal calls: plain first, then html.
  driver.Expect("LicenseAgreementWindow").Do([](QWidget* w) {
    w->resize(300, 200);
    // A resize below the minimum is clamped. The plain dialog stops at its built size, 690 x 410,
    // and the HTML dialog at 64 x 64.
    EXPECT_EQ(w->size(), QSize(690, 410));
    ModalDriver::PressButton(w, "OKBtn");
  });
  driver.Expect("TPreActivationMessageHTMLDlg").Do([](QWidget* w) {
    w->resize(10, 10);
    EXPECT_EQ(w->size(), QSize(64, 64));
    ModalDriver::PressButton(w, "QuitBtn");
  });
  plain.ShowModal();
  html.ShowModal();
  EXPECT_EQ(html.fBtnName, "QuitBtn");
}

// Short plain notes: the caller lowers the window by 200 points; it shows at that height.
TEST(TextDialogs, LoweredPlainDialogShowsAtItsLowerHeight) {
  LicenseAgreementWindow plain;
  plain.AgreementEdit()->SetText("Close other applications first.");
  // Trace: 410 - 200 = 210. The edit shrinks to 344 - 200 = 144 and the buttons move up to 370 -
  // 200 = 170.
  plain.SetHeight(plain.Height() - 200);
  EXPECT_EQ(plain.Height(), 210);
  EXPECT_EQ(Place(plain.AgreementEdit()), QRect(20, 14, 650, 144));
  EXPECT_EQ(Place(plain.QuitBtn()), QRect(498, 170, 80, 20));
  EXPECT_EQ(Place(plain.OKBtn()), QRect(590, 170, 80, 20));
  ModalDriver driver;
  driver.Expect("LicenseAgreementWindow").Do([](QWidget* w) {
    // The shown window keeps the lowered height rather than going back to 410.
    EXPECT_EQ(w->size(), QSize(690, 210));
    ModalDriver::PressButton(w, "OKBtn");
  });
  plain.ShowModal();
  EXPECT_EQ(plain.fBtnName, "OKBtn");
}

// In the HTML dialog the application's Edit menu copies from the page, also while a button has the
// focus; the plain dialog's text area takes the standard commands as the focused control.
TEST(TextDialogs, EditMenuCopiesFromThePage) {
  MenuBar1 bar;
  // Installs the bar as the application's menu bar so that triggering its items acts on the shown
  // dialog.
  bar.Install();
  TPreActivationMessageHTMLDlg html;
  html.MyHTMLViewer()->LoadPage("<HTML><p>Read me</p></HTML>", GetTemporaryFolderItem());
  ModalDriver driver;
  driver.Expect("TPreActivationMessageHTMLDlg").Do([&](QWidget* w) {
    // With focus on a button rather than the page, the copied text must still come from the
    // viewer.
    html.ContinueBtn()->setFocus();
    // Clearing the clipboard first means a pass cannot come from text already on it.
    QApplication::clipboard()->setText("");
    bar.Find("EditSelectAll")->Trigger();
    bar.Find("EditCopy")->Trigger();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "Read me");
    ModalDriver::PressButton(w, "ContinueBtn");
  });
  html.ShowModal();
  EXPECT_EQ(html.fBtnName, "ContinueBtn");
}

// Renders both dialogs dressed as licence dialogs, the HTML one with Continue captioned "I Agree",
// and makes no assertions.
TEST(TextDialogs, RenderLicenceDialogs) {
  LicenseAgreementWindow plain;
  plain.SetTitle("License Agreement");
  plain.AgreementEdit()->SetText(kLicence);
  RenderToPng(plain, "licence_plain");

  TPreActivationMessageHTMLDlg html;
  html.SetTitle("License Agreement");
  html.ContinueBtn()->SetCaption("I Agree");
  html.MyHTMLViewer()->LoadPage(kLicenceHtml, GetTemporaryFolderItem());
  RenderToPng(html, "licence_html");
}

}  // namespace
