// Pixel text: the run notation, the 50,000,000-byte cap and message 39 for every failure.
#include "GlobalsNyMessages.h"
#include "ModalDriver.h"
#include "ViewConstGlobals.h"
#include "ViewConstPixels.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace {

const char* kMessage39 = "INSUFFICIENT RAM.\n\nUnable to process picture due to RAM shortage.";

class PixelText : public ::testing::Test {
protected:
  void SetUp() override { ViewConst::gLineBreak.assign(1, '\n'); }
  void TearDown() override {
    ViewConst::gLineBreak = "";
    GlobalsNy::gConflictType = 0;
  }
};

TEST_F(PixelText, ExpandWritesRunsAndCopiesTheTextAround) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"FF000000FF00", "FF000000FF00"},  // no runs: unchanged
      {"", ""},
      {"0[4]", "0000"},
      {"F[12]", "FFFFFFFFFFFF"},
      {"AB[2]E", "ABBE"},
      {"A[2]B[3]", "AABBB"},
      {"A[2.9]", "AA"},             // fraction dropped
      {"A[0]B", "B"},
      {"A[-3]B", "B"},
      {"A[]B", "B"},
      {"A[x]B", "B"},
      {"X[2][3]", "XX]]]"},         // "]" can be a run's character
      {"0[2]12F[3]9", "0012FFF9"},  // the character before "[" is never literal text
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    ViewConst::PixelStringExpand(s);
    EXPECT_EQ(s, c.out) << c.in;
  }
}

TEST_F(PixelText, ExpandRefusesMalformedRunsAndTheCapLeavingTheTextAlone) {
  const std::string cases[] = {
      "[4]0",                               // no character before "["
      "A[4",                                // no "]"
      "0[2]A[3",
      "0[50000001]",                        // one byte beyond the cap
      "0[30000000]1[30000000]",             // beyond it in two runs
      "0[1e300]",
      "ABC[49999999]",                      // literal text counts too
  };
  for (const auto& c : cases) {
    std::string s = c;
    EXPECT_THROW(ViewConst::PixelStringExpand(s), ViewConst::PixelTextError) << c;
    EXPECT_TRUE(s == c) << "changed: " << c;  // no dump of a huge text
  }
  std::string atCap = "0[50000000]";
  ViewConst::PixelStringExpand(atCap);
  EXPECT_EQ(atCap.size(), 50000000u);
}

TEST_F(PixelText, PictureTakesRgbDigitsRowByRow) {
  struct Case {
    int64_t w, h;
    std::string pixels;
    std::vector<uint32_t> colours;  // row by row
  } cases[] = {
      {2, 1, "FF000000FF00", {0xFF0000, 0x00FF00}},
      {2, 1, "F[6]0[6]", {0xFFFFFF, 0x000000}},
      {1, 2, "0000FF123456", {0x0000FF, 0x123456}},
      {1, 1, "ff0000", {0x1F0000}},               // lower case gives other values, no message
      {1, 1, "0000FFEXTRA", {0x0000FF}},          // digits beyond w x h x 6 are not used
  };
  for (const auto& c : cases) {
    ModalDriver driver;  // no message expected
    auto picture = ViewConst::PixelStringToPicture(c.w, c.h, c.pixels);
    ASSERT_TRUE(picture) << c.pixels;
    EXPECT_EQ(picture->Width(), c.w);
    EXPECT_EQ(picture->Height(), c.h);
    std::vector<uint32_t> got;
    for (int64_t y = 0; y < c.h; ++y)
      for (int64_t x = 0; x < c.w; ++x) got.push_back(picture->Pixel(x, y));
    EXPECT_EQ(got, c.colours) << c.pixels;
  }
}

TEST_F(PixelText, EmptyTextGivesNoPictureAndNoMessage) {
  ModalDriver driver;
  EXPECT_EQ(ViewConst::PixelStringToPicture(10, 10, ""), nullptr);
  EXPECT_TRUE(driver.SeenWindows().empty());
}

TEST_F(PixelText, EveryFailureShowsMessage39OnceAndGivesNoPicture) {
  const int64_t big = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* why;
    int64_t w, h;
    std::string pixels;
  } cases[] = {
      {"[ first", 1, 1, "[6]F"},
      {"no ]", 1, 1, "F[6"},
      {"cap", 1, 1, "F[60000000]"},
      {"width 0", 0, 1, "FFFFFF"},
      {"negative height", 1, -1, "FFFFFF"},
      {"overflowing size", big, 2, "FFFFFF"},
      {"huge size, short text", 1000000, 1000000, "F[6]"},
      {"too few digits", 2, 1, "FFFFFF"},
      {"too few after runs", 2, 2, "F[18]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    GlobalsNy::gConflictType = 0;
    ModalDriver driver;
    driver.Expect("MessageModal").Title("Error Message").Text("MessageText", kMessage39).Press("Btn3");
    EXPECT_EQ(ViewConst::PixelStringToPicture(c.w, c.h, c.pixels), nullptr);
    driver.Finish();
    EXPECT_EQ(driver.SeenWindows().size(), 1u);
    EXPECT_EQ(GlobalsNy::gConflictType, 39);
  }
  // Nothing is remembered: the next good picture builds.
  ModalDriver driver;
  EXPECT_TRUE(ViewConst::PixelStringToPicture(1, 1, "00FF00"));
}

// Not a timed test: it records how long a 1000 x 1000 picture from run-shortened text takes.
TEST_F(PixelText, BenchmarkThousandSquarePictureWithRuns) {
  // Rows alternate between two patterns of 100-pixel stripes, written with runs.
  std::string text;
  for (int y = 0; y < 1000; ++y)
    for (int stripe = 0; stripe < 10; ++stripe)
      text += ((stripe + y) % 2 ? "F[6]0[594]" : "0[6]F[594]");
  ModalDriver driver;
  const auto start = std::chrono::steady_clock::now();
  auto picture = ViewConst::PixelStringToPicture(1000, 1000, text);
  const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->Pixel(0, 0), 0x000000u);    // "0[6]F[594]": one black pixel, 99 white
  EXPECT_EQ(picture->Pixel(1, 0), 0xFFFFFFu);
  EXPECT_EQ(picture->Pixel(100, 0), 0xFFFFFFu);  // "F[6]0[594]": one white pixel, 99 black
  EXPECT_EQ(picture->Pixel(101, 0), 0x000000u);
  RecordProperty("milliseconds", std::to_string(ms));
  std::printf("1000 x 1000 picture from %zu bytes of pixel text: %.1f ms\n", text.size(), ms);
}

}  // namespace
