// The Install and Info buttons: which text dialogs open, how they are captioned and sized, and that
// every outcome ends the application with code 0 before anything is installed when a dialog is
// declined.
#include "LicenseAgreementWindow.h"
#include "ModalDriver.h"
#include "Quit.h"
#include "QuitRecorder.h"
#include "TPreActivationMessageHTMLDlg.h"
#include "TolvStubWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Joins n copies of s.
std::string Repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// The height of a new plain dialog: the baseline for the 200 that short notes are shortened by.
int64_t DefaultHeight() {
  LicenseAgreementWindow dlg;
  return dlg.Height();
}

// Labels with entry 1 ("Quit") and entry 4 ("OK"/"I Agree") set or left empty.
std::vector<std::string> Labels(const std::string& quit, const std::string& ok) {
  // 27 entries so that every index the tests set exists. Entries left empty fall back to the
  // built-in captions.
  std::vector<std::string> labels(27);
  labels[1] = quit;
  labels[4] = ok;
  return labels;
}

// Runs the Install button's action inside QuitGuard::Run. The exit code the action passes to Quit
// is read back through the QuitRecorder.
void PressInstall(TolvStubWindow& w) { QuitGuard::Run([&] { w.InstallBtn_Action(); }); }

}  // namespace

// Notes under 500 characters shorten the plain dialog by 200. The two-byte case, 998 bytes, is
// still shortened, because the length counts characters. Text containing "<HTML>" in any letter
// case, even after other text, opens the HTML form at its full height. Entries 1 and 4 recaption
// Quit and the accept button.
TEST(InstallFlow, NotesDialogFormCaptionsAndHeight) {
  const int64_t plainHeight = DefaultHeight();
  struct Case {
    std::string name, notes, quitLabel, okLabel;
    std::string window, acceptBtn, acceptCaption, quitCaption;
    int64_t heightDrop;  // only read for the plain form
  };
  const std::string ue = "\xC3\xBC";  // two bytes, one character
  const std::vector<Case> cases = {
      {"short plain", "Read me.", "", "", "LicenseAgreementWindow", "OKBtn", "OK", "Quit", 200},
      {"499 chars", Repeat("a", 499), "", "", "LicenseAgreementWindow", "OKBtn", "OK", "Quit", 200},
      {"500 chars", Repeat("a", 500), "", "", "LicenseAgreementWindow", "OKBtn", "OK", "Quit", 0},
      {"499 chars of two bytes", Repeat(ue, 499), "", "", "LicenseAgreementWindow", "OKBtn", "OK", "Quit", 200},
      {"html upper", "<HTML><b>Notes</b></HTML>", "", "", "TPreActivationMessageHTMLDlg", "ContinueBtn", "I Agree", "Quit", 0},
      {"html lower, inside", "Intro <html>x</html>", "", "", "TPreActivationMessageHTMLDlg", "ContinueBtn", "I Agree", "Quit", 0},
      {"custom plain", "Read me.", "Leave", "Fine", "LicenseAgreementWindow", "OKBtn", "Fine", "Leave", 200},
      {"custom html", "<HTML>x", "Leave", "Fine", "TPreActivationMessageHTMLDlg", "ContinueBtn", "Fine", "Leave", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuitRecorder quit;
    TolvStubWindow w;
    w.fPreInstallNotes = c.notes;
    w.fAgreement = "Licence";
    w.fLabels = Labels(c.quitLabel, c.okLabel);
    ModalDriver driver;
    driver.Expect(c.window).Title("Pre-Installation Notes").Text(c.acceptBtn, c.acceptCaption)
        .Text("QuitBtn", c.quitCaption).Check([&](QWidget* win) {
          EXPECT_FALSE(w.InstallBtn->Enabled());  // greyed before the first dialog
          if (c.window == "LicenseAgreementWindow") {
            auto* d = dynamic_cast<LicenseAgreementWindow*>(win);
            EXPECT_EQ(d->Height(), plainHeight - c.heightDrop);
            EXPECT_EQ(d->AgreementEdit()->Text(), c.notes);
          } else {
            // The HTML form keeps the height of a new dialog of its kind.
            EXPECT_EQ(dynamic_cast<TPreActivationMessageHTMLDlg*>(win)->Height(),
                      TPreActivationMessageHTMLDlg().Height());
          }
        }).Press("QuitBtn");
    PressInstall(w);
    driver.Finish();  // declined notes: no licence, no choice
    ASSERT_TRUE(quit.Code());
    // Declined notes still end with code 0, because InstallBtn_Action quits with 0 after the flow
    // returns.
    EXPECT_EQ(*quit.Code(), 0);
  }
}

// For the licence, entry 5 captions the accept button and entry 7 the title.
TEST(InstallFlow, LicenceCaptionsAndDeclining) {
  struct Case {
    std::string name, agreement, quitLabel, agreeLabel, titleLabel, window, acceptBtn, answer;
  };
  const std::vector<Case> cases = {
      {"plain, quit", "Terms", "", "", "", "LicenseAgreementWindow", "OKBtn", "QuitBtn"},
      {"html, quit", "<Html>Terms", "", "", "", "TPreActivationMessageHTMLDlg", "ContinueBtn", "QuitBtn"},
      {"plain custom, closed without button", "Terms", "Stop", "Yes", "Terms of Use", "LicenseAgreementWindow", "OKBtn", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuitRecorder quit;
    TolvStubWindow w;
    w.fAgreement = c.agreement;
    // A choice list is set so that reaching the choice dialog after a declined licence would be an
    // unexpected window.
    w.fInstallChoices = "One,one.zip,Folder,";
    w.fLabels = Labels(c.quitLabel, "");
    w.fLabels[5] = c.agreeLabel;
    w.fLabels[7] = c.titleLabel;
    ModalDriver driver;
    auto& step = driver.Expect(c.window)
                     .Title(c.titleLabel.empty() ? "License Agreement" : c.titleLabel)
                     .Text(c.acceptBtn, c.agreeLabel.empty() ? "I Agree" : c.agreeLabel)
                     .Text("QuitBtn", c.quitLabel.empty() ? "Quit" : c.quitLabel)
                     .Check([&](QWidget* win) {
                       if (auto* d = dynamic_cast<LicenseAgreementWindow*>(win)) {
                         EXPECT_EQ(d->Height(), DefaultHeight());  // a licence keeps its height
                       }
                     });
    // Hiding the window closes it without pressing any button, which counts as declining.
    if (c.answer.empty()) step.Do([](QWidget* win) { win->hide(); });
    else step.Press(c.answer);
    PressInstall(w);
    driver.Finish();  // no choice dialog after a declined licence
    ASSERT_TRUE(quit.Code());
    EXPECT_EQ(*quit.Code(), 0);
    // The button stays disabled, since the Install action disables it before any dialog.
    EXPECT_FALSE(w.InstallBtn->Enabled());
  }
}

// Accepted plain notes and an HTML licence lead on to the choice dialog. Its Quit makes the choice
// selection return false, and the run still ends with 0.
TEST(InstallFlow, AcceptedTextsLeadToTheChoiceAndItsQuitEndsWithCodeZero) {
  QuitRecorder quit;
  TolvStubWindow w;
  w.fPreInstallNotes = "Notes";
  w.fAgreement = "<HTML>Terms";
  w.fInstallChoices = "One,one.zip,Folder,|Two,two.zip,Folder,";
  ModalDriver driver;
  driver.Expect("LicenseAgreementWindow").Title("Pre-Installation Notes").Press("OKBtn");
  driver.Expect("TPreActivationMessageHTMLDlg").Title("License Agreement").Press("ContinueBtn");
  driver.Expect("TChoiceDlg").Press("QuitBtn");
  PressInstall(w);
  driver.Finish();
  ASSERT_TRUE(quit.Code());
  EXPECT_EQ(*quit.Code(), 0);
}

// The information text takes its title from entry 8 and its OK caption from entry 4, and hides
// Quit in both forms.
TEST(InstallFlow, InfoDialogHasNoQuitButtonAndKeepsTheWindowOpen) {
  struct Case {
    std::string name, info, okLabel, titleLabel, window, okBtn, okCaption, title;
  };
  const std::vector<Case> cases = {
      {"plain", "About us", "", "", "LicenseAgreementWindow", "OKBtn", "OK", "Information"},
      {"html", "<HTML>About", "", "", "TPreActivationMessageHTMLDlg", "ContinueBtn", "OK", "Information"},
      {"custom", "About us", "Close", "About", "LicenseAgreementWindow", "OKBtn", "Close", "About"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuitRecorder quit;
    TolvStubWindow w;
    w.fInfo = c.info;
    w.fLabels = Labels("", c.okLabel);
    w.fLabels[8] = c.titleLabel;
    ModalDriver driver;
    driver.Expect(c.window).Title(c.title).Text(c.okBtn, c.okCaption).Check([&](QWidget* win) {
      EXPECT_FALSE(ModalDriver::PressButton(win, "QuitBtn"));  // hidden: cannot be pressed
      if (auto* d = dynamic_cast<LicenseAgreementWindow*>(win)) {
        EXPECT_EQ(d->Height(), DefaultHeight());
        EXPECT_EQ(d->AgreementEdit()->Text(), c.info);
      }
    }).Press(c.okBtn);
    QuitGuard::Run([&] { w.InfoBtn_Action(); });
    driver.Finish();
    // The Info action never calls Quit, and the Install button stays enabled.
    EXPECT_FALSE(quit.Code());
    EXPECT_TRUE(w.InstallBtn->Enabled());
  }
}
