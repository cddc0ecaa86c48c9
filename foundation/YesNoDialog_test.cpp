// The replace prompt: its answer is the pressed button's name, whatever the captions say.
#include "ModalDriver.h"
#include "RenderPng.h"
#include "YesNoDialog.h"

#include <gtest/gtest.h>

namespace {

TEST(ReplacePrompt, FormAsDesigned) {
  YesNoDialog w;
  EXPECT_EQ(w.Title(), "Confirmation");
  EXPECT_EQ(std::make_pair(w.Width(), w.Height()), std::make_pair(int64_t{452}, int64_t{155}));
  EXPECT_LT(w.CancelBtn->Left(), w.OKBtn->Left());
  EXPECT_EQ(w.ConfirmLabel1->Text(), "Destination folder already exists.");
  EXPECT_EQ(w.ConfirmLabel2->Text(), "Delete folder to continue?");
  EXPECT_EQ(w.fBtnName, "");
  EXPECT_FALSE(w.windowFlags() & Qt::WindowCloseButtonHint);
}

TEST(ReplacePrompt, AnswerIsTheButtonNameWhateverItsCaption) {
  struct Case {
    const char* action;  // a button caption to press, or "return"/"escape"
    const char* answer;
  } cases[] = {
      {"Weiter", "OKBtn"},     // the publisher's caption of OKBtn
      {"Abbrechen", "CancelBtn"},
      {"return", "OKBtn"},     // OKBtn is the default button
      {"escape", ""},          // CancelBtn is not the cancel button: Escape answers nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    YesNoDialog w;
    w.SetTitle("Bestätigung");
    w.OKBtn->SetCaption("Weiter");
    w.CancelBtn->SetCaption("Abbrechen");
    w.ConfirmLabel3->SetText("/Applications/" + std::string(300, 'x') + "/MyApp");
    ModalDriver driver;
    auto& step = driver.Expect("YesNoDialog").Title("Bestätigung");
    const std::string a = c.action;
    if (a == "return") {
      step.Key(Qt::Key_Return);
    } else if (a == "escape") {
      step.Do([](QWidget* win) {
        ModalDriver::SendKey(win, Qt::Key_Escape);
        EXPECT_TRUE(win->isVisible());
        win->hide();  // as if closed some other way
      });
    } else {
      step.Press(a);
    }
    w.ShowModal();
    EXPECT_EQ(w.fBtnName, c.answer);
    // A long path stays inside its label; the window keeps its size.
    EXPECT_EQ(std::make_pair(w.Width(), w.Height()), std::make_pair(int64_t{452}, int64_t{155}));
    EXPECT_EQ(w.ConfirmLabel3->Height(), 42);
  }
}

TEST(ReplacePrompt, RendersWithAPath) {
  YesNoDialog w;
  w.ConfirmLabel3->SetText("/Applications/Nerethix Sample");
  w.Show();
  RenderToPng(w, "replace_prompt");
  w.Hide();
}

}  // namespace
