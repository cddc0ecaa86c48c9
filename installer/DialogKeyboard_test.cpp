// The keyboard right after a window opens: Space and Return press the default button of the main
// window and of every dialog, never Quit or Cancel, on real widgets.
#include "GlobalsNyMessages.h"
#include "LicenseAgreementWindow.h"
#include "MessageModal.h"
#include "ModalDriver.h"
#include "MsgBox.h"
#include "TChoiceDlg.h"
#include "TOptionsDlg.h"
#include "TPreActivationMessageHTMLDlg.h"
#include "TolvStubWindow.h"
#include "ViewConstGlobals.h"
#include "ViewConstMessageBox.h"
#include "YesNoDialog.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// A user's key, sent to whatever holds the focus once the window is in front.
void PressKeyOn(QWidget* window, int key) {
  QApplication::setActiveWindow(window);
  ModalDriver::SendKey(window, key);
}

// Shows the dialog modally, answers it with the key and gives what the dialog answered.
template <class Dialog>
std::string Answer(Dialog& dialog, const char* name, int key) {
  ModalDriver driver;
  driver.SetAnswerTimeout(3000);
  driver.Expect(name).Do([key](QWidget* w) { PressKeyOn(w, key); });
  dialog.ShowModal();
  return dialog.fBtnName;
}

TEST(DialogKeyboard, SpaceAndReturnRightAfterOpeningPressTheDefaultButton) {
  ViewConst::gLineBreak = "\n";
  struct Case {
    const char* dialog;
    std::function<std::string(int key)> answer;
    const char* expected;
  };
  const Case cases[] = {
      {"licence, plain",
       [](int key) {
         LicenseAgreementWindow d;
         d.AgreementEdit()->SetText("Terms");
         return Answer(d, "LicenseAgreementWindow", key);
       },
       "OKBtn"},
      {"notes, HTML",
       [](int key) {
         TPreActivationMessageHTMLDlg d;
         return Answer(d, "TPreActivationMessageHTMLDlg", key);
       },
       "ContinueBtn"},
      {"choice", [](int key) { TChoiceDlg d; return Answer(d, "TChoiceDlg", key); }, "OKBtn"},
      {"options", [](int key) { TOptionsDlg d; return Answer(d, "TOptionsDlg", key); }, "OKBtn"},
      {"replace prompt", [](int key) { YesNoDialog d; return Answer(d, "YesNoDialog", key); }, "OKBtn"},
      {"next-disc question",
       [](int key) {
         ModalDriver driver;
         driver.SetAnswerTimeout(3000);
         driver.Expect("MessageModal").Do([key](QWidget* w) { PressKeyOn(w, key); });
         return std::string(GlobalsNy::YesNoDlg("Insert next CD.") ? "Yes" : "No");
       },
       "Yes"},
      {"error box",
       [](int key) {
         GlobalsNy::gConflictType = 999;
         GlobalsNy::gErrorString = "Something failed.";
         ModalDriver driver;
         driver.SetAnswerTimeout(3000);
         driver.Expect("MessageModal").Do([key](QWidget* w) { PressKeyOn(w, key); });
         GlobalsNy::PoseConflictDialog();
         GlobalsNy::gConflictType = 0;
         return MessageModal::Shared().fBtnName;
       },
       "OK"},
      {"plain message",
       [](int key) {
         ModalDriver driver;
         driver.SetAnswerTimeout(3000);
         driver.Expect("MsgBox").Do([key](QWidget* w) { PressKeyOn(w, key); });
         MsgBox("Installation Failed");
         return std::string(driver.SeenWindows().size() == 1 ? "closed" : "");
       },
       "closed"},
  };
  for (const Case& c : cases)
    for (int key : {Qt::Key_Space, Qt::Key_Return}) {
      SCOPED_TRACE(std::string(c.dialog) + (key == Qt::Key_Space ? ", Space" : ", Return"));
      EXPECT_EQ(c.answer(key), c.expected);
    }
  ViewConst::gLineBreak = "";
}

// The main window is not modal: it opens with Install under the keyboard, Quit first in the tab
// order notwithstanding. Once Install is greyed, no key reaches Quit.
TEST(DialogKeyboard, MainWindowOpensWithInstallUnderTheKeyboardAndAGreyedInstallPassesItToNoButton) {
  for (int key : {Qt::Key_Space, Qt::Key_Return}) {
    SCOPED_TRACE(key == Qt::Key_Space ? "Space" : "Return");
    TolvStubWindow w;
    std::string pressed;
    w.QuitBtn->Action = [&] { pressed += "Quit;"; };
    w.InstallBtn->Action = [&] {
      pressed += "Install;";
      w.InstallBtn->SetEnabled(false);  // as the Install button's handler does at once
    };
    w.Show();
    PressKeyOn(&w, key);
    PressKeyOn(&w, key);
    EXPECT_EQ(pressed, "Install;");
    w.Hide();
  }
}

}  // namespace
