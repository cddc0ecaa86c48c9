// The message table, the shared error box and the Yes/No question, on real windows.
#include "GlobalsNyMessages.h"
#include "MessageModal.h"
#include "ModalDriver.h"
#include "RenderPng.h"
#include "ViewConstGlobals.h"

#include <gtest/gtest.h>

namespace {

// SetUp installs a one-newline gLineBreak and clears the pending error; TearDown empties all of
// them again, so no test sees another's state.
class Messages : public ::testing::Test {
protected:
  void SetUp() override {
    ViewConst::gLineBreak.assign(1, '\n');  // as the application's Open event leaves it
    GlobalsNy::gConflictType = 0;
    GlobalsNy::gErrorString = "";
  }
  void TearDown() override {
    ViewConst::gLineBreak = "";
    GlobalsNy::gConflictType = 0;
    GlobalsNy::gErrorString = "";
  }
};

// Covers plain entries, which are returned bare, and titled ones, which are joined by two
// newlines. It also covers absent ids, including 0, 999 and -2, which must give an empty string
// rather than the unknown-error text.
TEST_F(Messages, TableEntriesKeepTheirExactText) {
  struct Case {
    int64_t id;
    const char* text;
  } cases[] = {
      {-1, "UNKNOWN ERROR. "},
      {7, " replacements made."},
      {6, "Continue search from beginning of document?"},
      {34, "VOLUME NOT FOUND.\n\nThis volume does not exist: "},
      {36, "FILE ALREADY EXISTS.\n\nA file already exists at this path: "},
      {39, "INSUFFICIENT RAM.\n\nUnable to process picture due to RAM shortage."},
      {30, "INVALID DIMENSION.\n\nOriginal dimension restored.  Valid dimension takes the form A or A|B where A and B are integers."},
      {27, "CANNOT CREATE FILE.\n\nThe specified chart or data file could not be created (may already exist or not enough disk space)."},
      {28, "CANNOT CREATE FILE.\n\nThis file may currently be opened by another application: "},
      {1, "TOO MANY LINES.\n\nThis file contains more lines of text then this application is configured to support."},
      {0, ""}, {9, ""}, {13, ""}, {25, ""}, {40, ""}, {999, ""}, {-2, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(GlobalsNy::MyGetString(c.id), c.text ? c.text : "") << c.id;
}

// With gLineBreak emptied, the title and sentence join with nothing between them, which shows the
// line break is read at call time.
TEST_F(Messages, TitledEntryUsesTheLineBreakOfTheMoment) {
  ViewConst::gLineBreak = "";
  EXPECT_EQ(GlobalsNy::MyGetString(33), "FILE NOT FOUND.Unable to locate file: ");
}

// A type of 0 must return before any window appears.
TEST_F(Messages, NothingPendingShowsNothing) {
  ModalDriver driver;  // no step: any window fails the test
  GlobalsNy::PoseConflictDialog();
  EXPECT_TRUE(driver.SeenWindows().empty());
}

// There is one case per branch: a known id, an absent id falling back to -1, 999 with an empty
// string (an empty message), and 999 with text. Return triggers the default OK button.
TEST_F(Messages, ErrorBoxShowsThePendingErrorWithOneOkButtonAtItsDesignSize) {
  struct Case {
    int64_t type;
    std::string errorString;
    std::string shown;
  } cases[] = {
      {39, "", "INSUFFICIENT RAM.\n\nUnable to process picture due to RAM shortage."},
      {13, "", "UNKNOWN ERROR. "},
      {999, "", ""},
      {999, "VOLUME NOT FOUND.\n\nThis volume does not exist: /Volumes/Gone", "VOLUME NOT FOUND.\n\nThis volume does not exist: /Volumes/Gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    GlobalsNy::gConflictType = c.type;
    GlobalsNy::gErrorString = c.errorString;
    ModalDriver driver;
    driver.Expect("MessageModal")
        .Title("Error Message")
        .Text("MessageText", c.shown)
        .Check([](QWidget* w) {
          auto* box = static_cast<MessageModal*>(w);
          // This is the design size given in the MessageModal constructor.
          EXPECT_EQ(std::make_pair(box->Width(), box->Height()), std::make_pair(int64_t{572}, int64_t{243}));
          EXPECT_FALSE(box->Btn1->Visible());
          EXPECT_FALSE(box->Btn2->Visible());
          EXPECT_EQ(box->Btn3->Caption(), "OK");
        })
        .Key(Qt::Key_Return);
    GlobalsNy::PoseConflictDialog();
    EXPECT_EQ(GlobalsNy::gConflictType, c.type) << "showing the error does not clear it";
    // The OK caption reaches fBtnName through Btn3_Action.
    EXPECT_EQ(MessageModal::Shared().fBtnName, "OK");
  }
}

// Two calls in a row must show the very same window object, and the error stays pending after
// both.
TEST_F(Messages, SecondErrorReusesTheSharedBox) {
  GlobalsNy::gConflictType = 39;
  QWidget* first = nullptr;
  ModalDriver driver;
  driver.Expect("MessageModal").Check([&](QWidget* w) { first = w; }).Press("Btn3");
  driver.Expect("MessageModal")
      .Check([&](QWidget* w) {
        // The same pointer means MessageModal::Shared reused its instance instead of building a
        // second one.
        EXPECT_EQ(w, first);
        RenderToPng(*w, "error_box");
      })
      .Press("OK");
  GlobalsNy::PoseConflictDialog();
  GlobalsNy::PoseConflictDialog();
  EXPECT_EQ(GlobalsNy::gConflictType, 39);
}

// The Yes and No buttons, Return and Escape each give their answer. Afterwards the type is back to
// 0 while gErrorString still holds the question.
TEST_F(Messages, YesNoDlgAnswersAndLeavesNothingPending) {
  const std::string question = "Insert next CD.  When you see the CD icon, click YES to continue or NO to quit.";
  struct Case {
    const char* how;
    bool yes;
  } cases[] = {{"Btn2", true}, {"Btn3", false}, {"return", true}, {"escape", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    ModalDriver driver;
    auto& step = driver.Expect("MessageModal").Title("Confirmation").Text("MessageText", question).Text("Btn2", "Yes").Text("Btn3", "No");
    const std::string how = c.how;
    if (how == "return")
      step.Key(Qt::Key_Return);
    else if (how == "escape")
      step.Key(Qt::Key_Escape);
    else
      step.Press(how);
    if (c.yes) step.Check([](QWidget* w) { RenderToPng(*w, "yes_no_question"); });
    EXPECT_EQ(GlobalsNy::YesNoDlg(question), c.yes);
    EXPECT_EQ(GlobalsNy::gConflictType, 0);
    EXPECT_EQ(GlobalsNy::gErrorString, question);
  }
}

// The question window must be a different object from MessageModal::Shared().
TEST_F(Messages, QuestionIsNotTheErrorBox) {
  ModalDriver driver;
  driver.Expect("MessageModal").Check([](QWidget* w) { EXPECT_NE(w, &MessageModal::Shared()); }).Press("No");
  EXPECT_FALSE(GlobalsNy::YesNoDlg("Go on?"));
}

}  // namespace
