// The modal driver itself: it must fail a test on windows it was not told about, and on steps
// whose window never came.
#include "ModalDriver.h"
#include "MsgBox.h"
#include "RenderPng.h"
#include "Controls.h"
#include "Window.h"

#include <QFileInfo>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

// Each test runs a ModalDriver inside gtest's failure-capturing macros or a fake reporter, and
// checks the nonfatal failure text the driver produces. The cases are a window opened with no
// step, a window whose name differs from the step, a step left over when the driver ends, a
// missing button, a text mismatch, and a window still open after its button's handler ran. One
// test also renders a window through RenderToPng and checks that the file is not empty.
TEST(ModalDriver, FailsOnAnUnexpectedWindowAndClosesIt) {
  EXPECT_NONFATAL_FAILURE(
      {
        ModalDriver driver;
        MsgBox("surprise");
      },
      "unexpected window 'MsgBox'");
}

TEST(ModalDriver, FailsOnAWindowOfAnotherNameAndOnTheStepLeftOver) {
  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    // The driver lives in this inner scope so that its end, and the leftover-step failure it
    // reports then, fall inside the fake reporter.
    ModalDriver driver;
    driver.Expect("MessageModal").Press("Btn3");
    MsgBox("not the error box");
  }
  // Two failures in order: the name mismatch when MsgBox opens, then the unmet MessageModal step
  // when the driver ends.
  ASSERT_EQ(failures.size(), 2);
  EXPECT_NE(std::string(failures.GetTestPartResult(0).message())
                .find("expected window 'MessageModal', got window 'MsgBox'"),
            std::string::npos);
  EXPECT_NE(std::string(failures.GetTestPartResult(1).message()).find("never opened"), std::string::npos);
}

TEST(ModalDriver, FailsWhenAnExpectedWindowNeverOpens) {
  EXPECT_NONFATAL_FAILURE(
      {
        ModalDriver driver;
        driver.Expect("MsgBox").Press("OK");
      },
      "expected window 'MsgBox' never opened");
}

TEST(ModalDriver, FailsOnAMissingButtonAndOnWrongText) {
  EXPECT_NONFATAL_FAILURE(
      {
        ModalDriver driver;
        driver.Expect("MsgBox").Press("Yes");
        MsgBox("one OK only");
      },
      "no visible, enabled button 'Yes'");
  EXPECT_NONFATAL_FAILURE(
      {
        ModalDriver driver;
        driver.Expect("MsgBox").Text("", "expected").Press("OK");
        MsgBox("actual");
      },
      "actual");
}

TEST(RenderPng, WritesTheWindowIntoTheArtefactsFolder) {
  Window w("RenderProbe", 120, 40, "Probe");
  w.SetBackgroundColor(0xFFFFFF);
  const std::string path = RenderToPng(w, "render_probe");
  // An empty path means skip, not fail, so runs without an artefacts folder still pass.
  if (path.empty()) GTEST_SKIP() << "NX_TEST_ARTEFACTS is not set";
  EXPECT_TRUE(QFileInfo(QString::fromStdString(path)).size() > 0);
}

TEST(ModalDriver, GivesUpOnAWindowThatStaysOpenAfterItsAnswer) {
  Window w("Stubborn", 100, 40, "");
  auto* button = new PushButton(&w, "Nothing", 10, 10, 80, 20, "Nothing");
  button->Action = [] {};  // a broken handler: does not hide the window
  EXPECT_NONFATAL_FAILURE(
      {
        ModalDriver driver;
        driver.SetAnswerTimeout(100);
        driver.Expect("Stubborn").Press("Nothing");
        w.ShowModal();
      },
      "stayed open after its answer");
}
