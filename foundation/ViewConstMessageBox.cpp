#include "ViewConstMessageBox.h"

#include "GlobalsNyMessages.h"
#include "MessageModal.h"
#include "Text.h"
#include "ViewConstGlobals.h"
#include "ViewConstText.h"

#include <memory>

namespace {

// One row of the size fitting: what changes, relative to the current geometry.
struct SizeStep {
  int64_t top, labelHeight, windowHeight, labelWidth, left, windowWidth;
};

SizeStep FittingFor(const std::string& text) {
  const int64_t n = Text::Len(text);
  if (n < 40 && ViewConst::Pos(ViewConst::gLineBreak, text) == 0) return {-150, -150, -150, -250, -250, -250};
  if (n < 200) return {-50, -50, -50, -60, -60, -60};
  if (n > 600) return {200, 200, 200, 0, 0, 0};
  if (n > 400) return {100, 100, 100, 0, 0, 0};
  return {0, 0, 0, 0, 0, 0};
}

void Apply(MessageModal& w, const SizeStep& s, int sign) {
  for (PushButton* b : {w.Btn1, w.Btn2, w.Btn3}) {
    b->SetTop(b->Top() + sign * s.top);
    b->SetLeft(b->Left() + sign * s.left);
  }
  w.MessageText->SetHeight(w.MessageText->Height() + sign * s.labelHeight);
  w.MessageText->SetWidth(w.MessageText->Width() + sign * s.labelWidth);
  w.SetHeight(w.Height() + sign * s.windowHeight);
  w.SetWidth(w.Width() + sign * s.windowWidth);
}

}  // namespace

namespace ViewConst {

bool YesNoDialog(int64_t id) {
  std::string text = id == 999 ? GlobalsNy::gErrorString : GlobalsNy::MyGetString(id);
  if (text.empty()) text = GlobalsNy::MyGetString(-1);
  // A window of its own for each question, released when the question is answered.
  auto window = std::make_unique<MessageModal>();
  window->SetTitle("Confirmation");
  window->MessageText->SetText(LineEndingEncoding(text));
  window->fIsInfoDialog = false;
  window->Btn1->SetVisible(false);
  window->Btn2->SetCaption("Yes");
  window->Btn2->SetDefault(true);
  window->Btn2->SetVisible(true);
  window->Btn3->SetCaption("No");
  window->Btn3->SetDefault(false);
  window->Btn3->SetCancel(true);
  window->Btn3->SetVisible(true);
  MessageModalStartSize(*window, text);
  ModalScriptShow(*window);
  MessageModalEndSize(*window, text);
  return Text::EqualsNoCase(window->fBtnName, "Yes");
}

void MessageModalStartSize(MessageModal& window, const std::string& text) {
  Apply(window, FittingFor(text), +1);
}

void MessageModalEndSize(MessageModal& window, const std::string& text) {
  SizeStep s = FittingFor(text);
  s.left = 0;  // the buttons' places are set outright below
  Apply(window, s, -1);
  window.Btn1->SetLeft(288);
  window.Btn2->SetLeft(380);
  window.Btn3->SetLeft(472);
}

void DoShowModal(Window& window) {
  if (gPresentTopLeft) {
    window.SetTop(40);
    window.SetLeft(5);
  }
  window.ShowModal();
}

void ModalScriptShow(Window& window) { window.ShowModal(); }

std::string LineEndingEncoding(const std::string& text) {
  // The label shows UTF-8: the MacRoman form is read back, so what MacRoman lacks shows as "?".
  return Text::FromMacRoman(ReplaceCh1WithCh2(text, gCR, "\n"));
}

}  // namespace ViewConst
