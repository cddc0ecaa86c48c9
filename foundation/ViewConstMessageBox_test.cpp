// The question's size fitting, and the text preparation for the message label.
#include "GlobalsNyMessages.h"
#include "MessageModal.h"
#include "ModalDriver.h"
#include "ViewConstGlobals.h"
#include "ViewConstMessageBox.h"

#include <gtest/gtest.h>

namespace {

// The window, label and button placement that the sizing touches; only Btn2's top is read, as all
// three buttons move by the same step.
struct Geometry {
  int64_t width, height, labelWidth, labelHeight, top, left1, left2, left3;
  bool operator==(const Geometry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Geometry& g) {
  return os << g.width << "x" << g.height << " label " << g.labelWidth << "x" << g.labelHeight << " top "
            << g.top << " lefts " << g.left1 << "," << g.left2 << "," << g.left3;
}

Geometry Of(const MessageModal& w) {
  return {w.Width(), w.Height(), w.MessageText->Width(), w.MessageText->Height(), w.Btn2->Top(),
          w.Btn1->Left(), w.Btn2->Left(), w.Btn3->Left()};
}

// The MessageModal's size as built, which MessageModalEndSize must restore.
const Geometry kDesign{572, 243, 532, 177, 203, 288, 380, 472};

struct SizeCase {
  int64_t length;
  bool lineFeed;  // one line feed inside the text
  Geometry box;
};

// Under 40 characters with no line break shrinks most (572-250=322 wide, 243-150=93 high). Under
// 200 shrinks by 60 and 50. From 200 to 400 keeps the design. Above 400 grows 100 in height, and
// above 600 grows 200.
const SizeCase kSizes[] = {
    {39, false, {322, 93, 282, 27, 53, 38, 130, 222}},
    {39, true, {512, 193, 472, 127, 153, 228, 320, 412}},
    {40, false, {512, 193, 472, 127, 153, 228, 320, 412}},
    {199, false, {512, 193, 472, 127, 153, 228, 320, 412}},
    {200, false, kDesign},
    {400, false, kDesign},
    {401, false, {572, 343, 532, 277, 303, 288, 380, 472}},
    {600, false, {572, 343, 532, 277, 303, 288, 380, 472}},
    {601, false, {572, 443, 532, 377, 403, 288, 380, 472}},
};

std::string TextOf(const SizeCase& c) {
  // Characters, not bytes: "é" is two bytes and counts once.
  std::string text;
  // A line feed at position 5 keeps a short text out of the smallest box, because SetUp makes
  // gLineBreak a line feed.
  for (int64_t i = 0; i < c.length; ++i) text += (c.lineFeed && i == 5) ? "\n" : "é";
  return text;
}

class MessageBox : public ::testing::Test {
protected:
  // The sizing looks for gLineBreak, so it must be a line feed here, as the application's Open
  // event makes it.
  void SetUp() override { ViewConst::gLineBreak.assign(1, '\n'); }
  void TearDown() override {
    ViewConst::gLineBreak = "";
    GlobalsNy::gConflictType = 0;
    GlobalsNy::gErrorString = "";
  }
};

TEST_F(MessageBox, StartSizeFitsTheBoxAndEndSizeRestoresTheDesign) {
  for (const auto& c : kSizes) {
    SCOPED_TRACE(::testing::Message() << c.length << (c.lineFeed ? " with a line feed" : ""));
    MessageModal w;
    ASSERT_EQ(Of(w), kDesign);
    ViewConst::MessageModalStartSize(w, TextOf(c));
    EXPECT_EQ(Of(w), c.box);
    ViewConst::MessageModalEndSize(w, TextOf(c));
    EXPECT_EQ(Of(w), kDesign);
  }
}

TEST_F(MessageBox, QuestionIsShownInTheFittedBox) {
  struct Case {
    std::string text;
    int64_t width, height;
  } cases[] = {
      {"Insert next CD.  When you see the CD icon, click YES to continue or NO to quit.", 512, 193},
      {"", 322, 93},  // becomes "UNKNOWN ERROR. "
  };
  for (const auto& c : cases) {
    // YesNoDialog(999) reads gErrorString. An empty one falls back to message -1, the 15-character
    // UNKNOWN ERROR text, which gets the smallest box.
    GlobalsNy::gErrorString = c.text;
    // Set up before the call, so the modal window can be inspected and answered while YesNoDialog
    // waits in ShowModal.
    ModalDriver driver;
    driver.Expect("MessageModal")
        .Text("MessageText", c.text.empty() ? "UNKNOWN ERROR. " : c.text)
        .Check([&](QWidget* w) {
          EXPECT_EQ(static_cast<MessageModal*>(w)->Width(), c.width);
          EXPECT_EQ(static_cast<MessageModal*>(w)->Height(), c.height);
          EXPECT_FALSE(static_cast<MessageModal*>(w)->Btn1->Visible());
        })
        .Press("Yes");
    EXPECT_TRUE(ViewConst::YesNoDialog(999));
  }
}

// Message 3 is short enough for the smallest box but contains line feeds, so only the 60-pixel
// shrink applies and the width is 512.
TEST_F(MessageBox, TitledTableMessageNeverGetsTheSmallestBox) {
  ModalDriver driver;
  driver.Expect("MessageModal")
      .Check([](QWidget* w) { EXPECT_EQ(static_cast<MessageModal*>(w)->Width(), 512); })
      .Press("No");
  EXPECT_FALSE(ViewConst::YesNoDialog(3));  // "READONLY.\n\n..." is short but has line feeds
}

TEST_F(MessageBox, LineEndingEncodingGoesThroughMacRomanAndStopsAtNul) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {std::string("before\0after", 12), "before"},
      {"Grüße\nzwei", "Grüße\nzwei"},
      {"日本", "??"},
  };
  for (const auto& c : cases) EXPECT_EQ(ViewConst::LineEndingEncoding(c.in), c.out);
}

TEST_F(MessageBox, DoShowModalLeavesThePlacementAlone) {
  MessageModal w;
  w.Btn3->Action = [&] { w.Hide(); };
  ModalDriver driver;
  // gPresentTopLeft is never set, so the window must not be moved to Left 5, Top 40; Btn3's action
  // hides it to end the modal loop.
  driver.Expect("MessageModal").Check([](QWidget* win) { EXPECT_NE(win->pos(), QPoint(5, 40)); }).Press("Btn3");
  ViewConst::DoShowModal(w);
}

}  // namespace
