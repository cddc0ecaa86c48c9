// The install flow behind the Install button (notes, licence, choice, options, installation) and the
// Info button's text.
#include "Captions.h"
#include "LicenseAgreementWindow.h"
#include "MsgBox.h"
#include "Quit.h"
#include "SelectFolderDialog.h"
#include "StagedInstall.h"
#include "TPreActivationMessageHTMLDlg.h"
#include "Text.h"
#include "TolvStubWindow.h"
#include "ViewConst.h"

#include <string>

namespace {

bool IsHtml(const std::string& text) { return ViewConst::Pos("<HTML>", text) > 0; }

enum class TextUse { Notes, Licence, Information };

// What a run says when its new installation stands but the earlier one could not all be removed.
constexpr const char* kUnfinished =
    "The new installation is in place, but the earlier one could not be removed completely. It is finished the next "
    "time the installer starts.";

}  // namespace

// Shows one of the publisher's texts in a new dialog of the form its content asks for; True when
// the dialog was closed by its accept button.
static bool ShowText(const TolvStubWindow& w, TextUse use, const std::string& text) {
  const std::string custom4 = w.CaptionEntry(Captions::kOK);
  std::string title;
  switch (use) {
    case TextUse::Notes: title = w.Caption(Captions::kPreInstallNotesTitle); break;
    case TextUse::Licence: title = w.Caption(Captions::kLicenseTitle); break;
    case TextUse::Information: title = w.CustomLabel("Information", w.CaptionEntry(Captions::kInformationTitle)); break;
  }

  if (IsHtml(text)) {
    TPreActivationMessageHTMLDlg dlg;
    dlg.SetTitle(title);
    if (use == TextUse::Information) dlg.QuitBtn()->SetVisible(false);
    else dlg.QuitBtn()->SetCaption(w.Caption(Captions::kQuit, dlg.QuitBtn()->Caption()));
    switch (use) {
      case TextUse::Notes: dlg.ContinueBtn()->SetCaption(w.CustomLabel("I Agree", custom4)); break;
      case TextUse::Licence: dlg.ContinueBtn()->SetCaption(w.Caption(Captions::kIAgree)); break;
      case TextUse::Information: dlg.ContinueBtn()->SetCaption(w.CustomLabel("OK", custom4)); break;
    }
    dlg.MyHTMLViewer()->LoadPage(text, GetTemporaryFolderItem());
    dlg.ShowModal();
    return dlg.fBtnName == "ContinueBtn";
  }

  LicenseAgreementWindow dlg;
  dlg.SetTitle(title);
  if (use == TextUse::Information) dlg.QuitBtn()->SetVisible(false);
  else dlg.QuitBtn()->SetCaption(w.Caption(Captions::kQuit, dlg.QuitBtn()->Caption()));
  dlg.OKBtn()->SetCaption(use == TextUse::Licence ? w.Caption(Captions::kIAgree) : w.CustomLabel("OK", custom4));
  dlg.AgreementEdit()->SetText(text);
  if (use == TextUse::Notes && Text::Len(text) < 500) dlg.SetHeight(dlg.Height() - 200);
  dlg.ShowModal();
  return dlg.fBtnName == "OKBtn";
}

void TolvStubWindow::InstallBtn_Action() {
  InstallBtn->SetEnabled(false);
  OKBtnClicked();
  Quit(0);
}

void TolvStubWindow::InfoBtn_Action() { InfoBtnClicked(); }

void TolvStubWindow::OKBtnClicked() {
  bool accepted = true;

  if (fPreInstallNotes != "") accepted = ShowText(*this, TextUse::Notes, fPreInstallNotes);
  if (accepted && fAgreement != "") accepted = ShowText(*this, TextUse::Licence, fAgreement);
  if (!accepted) return;

  InstallBtn->SetEnabled(false);
  InstallChoiceAndPayload();
}

void TolvStubWindow::InstallChoiceAndPayload() {
  std::string choice;
  std::string options;
  if (!SelectChoiceAndOptions(choice, options)) return;

  ExpandFolder();
  // Nothing more after a cancelled folder choice, a declined replacement or a failure, nor after a
  // split payload started from its medium has handed the installation to a relaunched copy.
  if (fPayloadInstalled) ExpandChoiceAndOptions(choice, options);
  // The earlier installation went on being removed while the release notes showed. A run whose
  // finishing failed does not end as a success: its folder stays held until it ends, and the next
  // start finishes it.
  if (!StagedInstall::WaitForFinishing()) {
    ViewConst::DebugConsole(kUnfinished);
    MsgBox(kUnfinished);
    Quit(1);
  }
  Quit(0);
}

void TolvStubWindow::InfoBtnClicked() { ShowText(*this, TextUse::Information, fInfo); }
