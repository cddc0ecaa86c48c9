// Windows on real Qt widgets: the modal loop, keyboard answers, edge locks and Quit from handlers.
#include "Controls.h"
#include "MenuBar.h"
#include "ModalDriver.h"
#include "MsgBox.h"
#include "Quit.h"
#include "QuitRecorder.h"
#include "Window.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace {

// A small dialog in the manner of the installer's forms: an answer property set by its buttons.
class AskWindow : public Window {
public:
  // cancelFirst: Cancel comes first in the tab order, as Quit does in the installer's forms.
  explicit AskWindow(bool cancelFirst = false) : Window("AskWindow", 300, 100, "Ask") {
    if (cancelFirst) CancelBtn = new PushButton(this, "CancelBtn", 110, 70, 80, 20, "Cancel");
    OKBtn = new PushButton(this, "OKBtn", 200, 70, 80, 20, "OK");
    if (!cancelFirst) CancelBtn = new PushButton(this, "CancelBtn", 110, 70, 80, 20, "Cancel");
    Note = new Label(this, "Note", 10, 10, 280, 40, "Question", true);
    OKBtn->SetDefault(true);
    CancelBtn->SetCancel(true);
    OKBtn->Action = [this] { Answer("OKBtn"); };
    CancelBtn->Action = [this] { Answer("CancelBtn"); };
  }
  void Answer(const std::string& name) {
    fBtnName = name;
    Hide();
  }
  PushButton* OKBtn;
  PushButton* CancelBtn;
  Label* Note;
  std::string fBtnName;
};

TEST(Window, ShowModalReturnsWithTheAnswerOfThePressedButton) {
  struct Case {
    const char* step;  // "press:<name>" or "key:<return|escape>"
    const char* answer;
  } cases[] = {
      {"press:OKBtn", "OKBtn"},
      {"press:CancelBtn", "CancelBtn"},
      {"key:return", "OKBtn"},
      {"key:escape", "CancelBtn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    AskWindow w;
    ModalDriver driver;
    auto& step = driver.Expect("AskWindow").Title("Ask").Text("Note", "Question");
    const std::string s = c.step;
    if (s.rfind("press:", 0) == 0) step.Press(s.substr(6));
    if (s == "key:return") step.Key(Qt::Key_Return);
    if (s == "key:escape") step.Key(Qt::Key_Escape);
    w.ShowModal();
    EXPECT_EQ(w.fBtnName, c.answer);
    EXPECT_TRUE(w.isHidden());
  }
}

TEST(Window, HiddenOrDisabledDefaultButtonDoesNotAnswerReturn) {
  for (bool hide : {true, false}) {
    AskWindow w;
    if (hide)
      w.OKBtn->SetVisible(false);
    else
      w.OKBtn->SetEnabled(false);
    EXPECT_EQ(w.DefaultButton(), nullptr);
    ModalDriver driver;
    driver.Expect("AskWindow").Do([](QWidget* window) {
      ModalDriver::SendKey(window, Qt::Key_Return);
      EXPECT_TRUE(window->isVisible()) << "Return answered without a default button";
      ModalDriver::PressButton(window, "CancelBtn");
    });
    w.ShowModal();
    EXPECT_EQ(w.fBtnName, "CancelBtn");
  }
}

// With Cancel first in the tab order the keys a user presses right after the window opens still
// answer with the default button.
TEST(Window, OpensWithTheFocusOnItsDefaultButtonSoSpaceAndReturnPressIt) {
  for (int key : {Qt::Key_Space, Qt::Key_Return}) {
    SCOPED_TRACE(key == Qt::Key_Space ? "Space" : "Return");
    AskWindow w(true);
    ModalDriver driver;
    driver.Expect("AskWindow").Do([key](QWidget* window) {
      QApplication::setActiveWindow(window);
      ModalDriver::SendKey(window, key);
    });
    w.ShowModal();
    EXPECT_EQ(w.fBtnName, "OKBtn");
  }
}

// A greyed default button (the main window's Install once pressed) leaves the focus to its window,
// not to the next button in line: Space then presses nothing.
TEST(Window, DisabledFocusedButtonPassesTheFocusToNoOtherButton) {
  AskWindow w;
  w.Show();
  QApplication::setActiveWindow(&w);
  ASSERT_EQ(w.focusWidget(), w.OKBtn);
  w.OKBtn->SetEnabled(false);
  for (int key : {Qt::Key_Space, Qt::Key_Return}) ModalDriver::SendKey(&w, key);
  EXPECT_EQ(w.fBtnName, "");
  EXPECT_FALSE(w.isHidden());
  w.Hide();
}

// A window manager may close a window that has no close box. The application's main window then
// quits the run: a wait under way comes out as the Quit button's request, and the window stays up
// while it unwinds. Any other window is only hidden.
TEST(Window, CloseOfTheMainWindowQuitsOutOfAWaitOtherWindowsOnlyHide) {
  for (bool mainWindow : {true, false}) {
    SCOPED_TRACE(mainWindow ? "main window" : "other window");
    QuitRecorder quit;
    AskWindow w;
    w.SetClosingQuits(mainWindow);
    w.Show();
    QTimer::singleShot(20, &w, [&w] { w.close(); });
    const WaitEnd end = WaitInSteps(20);
    if (mainWindow) {
      EXPECT_EQ(end.quitCode, 0);
      EXPECT_LT(end.passes, 20);
      EXPECT_EQ(quit.Code(), 0);
      EXPECT_TRUE(w.isVisible());
    } else {
      EXPECT_FALSE(end.quitCode);
      EXPECT_FALSE(quit.Code());
      EXPECT_TRUE(w.isHidden());
    }
    w.Hide();
  }
}

TEST(Window, ControlsKeepTheirDistanceToLockedEdgesOnResize) {
  Window w("Resized", 200, 100, "");
  auto* topLeft = new PushButton(&w, "TopLeft", 10, 10, 50, 20, "a");
  auto* bottomRight = new PushButton(&w, "BottomRight", 140, 70, 50, 20, "b");
  bottomRight->SetLocks(false, false, true, true);
  auto* stretched = new Label(&w, "Stretched", 10, 40, 180, 20, "c", false);
  stretched->SetLocks(true, true, true, false);
  w.SetWidth(300);
  w.SetHeight(150);
  EXPECT_EQ(w.Width(), 300);
  EXPECT_EQ(w.Height(), 150);
  EXPECT_EQ(std::make_pair(topLeft->Left(), topLeft->Top()), std::make_pair(int64_t{10}, int64_t{10}));
  EXPECT_EQ(std::make_pair(bottomRight->Left(), bottomRight->Top()), std::make_pair(int64_t{240}, int64_t{120}));
  EXPECT_EQ(w.Width() - (bottomRight->Left() + bottomRight->Width()), 10);
  EXPECT_EQ(stretched->Width(), 280);
  EXPECT_EQ(stretched->Left(), 10);
}

TEST(Window, NamesTitleAndNoCloseBox) {
  AskWindow w;
  EXPECT_EQ(w.objectName(), "AskWindow");
  EXPECT_EQ(w.OKBtn->objectName(), "OKBtn");
  EXPECT_FALSE(w.windowFlags() & Qt::WindowCloseButtonHint);
  w.SetTitle("Ü title");
  EXPECT_EQ(w.Title(), "Ü title");
  EXPECT_TRUE(w.OKBtn->Visible());  // its own flag, though the window is hidden
}

TEST(Quit, QuitInAHandlerEndsTheModalLoopAndNothingAfterItRuns) {
  QuitRecorder quit;
  bool afterShowModal = false;
  AskWindow outer;
  outer.OKBtn->Action = [&] {
    AskWindow inner;
    inner.OKBtn->Action = [] { Quit(3); };
    inner.ShowModal();
    afterShowModal = true;  // must not run: the quit passes through ShowModal
  };
  ModalDriver driver;
  driver.Expect("AskWindow").Press("OKBtn");  // the outer one
  driver.Expect("AskWindow").Press("OKBtn");  // the inner one: quits
  // As from an event entry point: the request passes through both ShowModal calls to the guard.
  QuitGuard::Run([&] { outer.ShowModal(); });
  ASSERT_TRUE(quit.Code());
  EXPECT_EQ(*quit.Code(), 3);
  EXPECT_FALSE(afterShowModal);
}

TEST(Quit, GuardTurnsTheRequestIntoTheExitCodeAndSkipsLaterHandlers) {
  QuitRecorder quit;
  int runs = 0;
  QuitGuard::Run([&] {
    ++runs;
    Quit(0);
  });
  QuitGuard::Run([&] { ++runs; });
  ASSERT_TRUE(quit.Code());
  EXPECT_EQ(*quit.Code(), 0);
  EXPECT_EQ(runs, 1);
  EXPECT_THROW(QuitGuard::RethrowIfPending(), QuitRequest);
}

TEST(MsgBox, ShowsTheTextWithOneOkButton) {
  ModalDriver driver;
  driver.Expect("MsgBox").Text("", "Cannot Install\n\nSome <b>text</b>").Do([](QWidget* w) {
    EXPECT_TRUE(ModalDriver::PressButton(w, "OK"));  // the one button
  });
  MsgBox("Cannot Install\n\nSome <b>text</b>");
  ASSERT_EQ(driver.SeenWindows().size(), 1u);
}

TEST(MenuBar, QuitShortcutQuitsWithCodeZeroAndEditItemsActOnFocus) {
  QuitRecorder quit;
  MenuBar bar;
  auto* file = new MenuItem("FileMenu", "&File");
  file->AddMenu(new QuitMenuItem("FileQuit", "&Quit", "Cmd+Q"));
  bar.AddMenu(file);
  bar.Install();
  AskWindow w;
  w.Show();
  QApplication::setActiveWindow(&w);
  QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier);
  ASSERT_TRUE(quit.Code());
  EXPECT_EQ(*quit.Code(), 0);
  EXPECT_EQ(bar.Find("FileQuit")->Shortcut(), "Cmd+Q");
  w.Hide();
}

// Assistive technology hears a dialog unless the window is the document window, which it hears as a
// window (a frame); the title is the name. Qt keeps one interface per window, so a later frame counts.
TEST(Window, AnnouncesItsFrameAndTitleToAssistiveTechnology) {
  AskWindow w;
  w.show();
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&w);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->role(), QAccessible::Dialog);
  EXPECT_EQ(a->text(QAccessible::Name).toStdString(), "Ask");
  w.SetFrame(Window::FrameType::Document);
  w.SetTitle("Install Demo");
  a = QAccessible::queryAccessibleInterface(&w);
  EXPECT_EQ(a->role(), QAccessible::Window);
  EXPECT_EQ(a->text(QAccessible::Name).toStdString(), "Install Demo");
  // Its buttons are still found inside it.
  bool okFound = false;
  for (int i = 0; i < a->childCount(); ++i)
    if (a->child(i)->text(QAccessible::Name) == "OK") okFound = a->child(i)->role() == QAccessible::Button;
  EXPECT_TRUE(okFound);
}

}  // namespace
