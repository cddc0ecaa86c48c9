/*
 * Tests DebugConsole against a temporary Desktop. The fixture points XDG_DESKTOP_DIR at it before
 * each test and restores the variable and the debug switch afterwards, so each test checks the log
 * file and gDebugStr on its own.
 */
#include "TempFolder.h"
#include "ViewConstGlobals.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>

namespace {

// Points the Desktop at a temporary folder and restores the debug switch afterwards.
class DebugLog : public ::testing::Test {
protected:
  void SetUp() override {
    // Saved only when set, so TearDown can tell an unset variable from a set one and unset it
    // again.
    if (const char* d = std::getenv("XDG_DESKTOP_DIR")) fSavedDesktop = d;
    ::setenv("XDG_DESKTOP_DIR", fDesktop.Path().c_str(), 1);
  }
  void TearDown() override {
    // gDebugConsole is process-wide; left on, it would make later tests write logs.
    ViewConst::gDebugConsole = false;
    if (fSavedDesktop)
      ::setenv("XDG_DESKTOP_DIR", fSavedDesktop->c_str(), 1);
    else
      ::unsetenv("XDG_DESKTOP_DIR");
  }
  std::string LogPath() const { return fDesktop / "nerethixrt.log"; }

  TempFolder fDesktop;
  std::optional<std::string> fSavedDesktop;
};

}  // namespace

TEST_F(DebugLog, SwitchedOffWritesNoFileButKeepsTheLastMessage) {
  ViewConst::gDebugConsole = false;
  ViewConst::DebugConsole("first");
  ViewConst::DebugConsole("second");
  EXPECT_EQ(ViewConst::gDebugStr, "second");
  EXPECT_FALSE(TempFolder::Exists(LogPath()));
}

TEST_F(DebugLog, SwitchedOnAppendsLinesToAnExistingLog) {
  // An earlier line proves the log is appended to, not rewritten.
  TempFolder::WriteFile(LogPath(), "earlier\n");
  ViewConst::gDebugConsole = true;
  ViewConst::DebugConsole("DPE0");
  ViewConst::DebugConsole("DPE1");
  EXPECT_EQ(TempFolder::ReadFile(LogPath()), "earlier\nDPE0\nDPE1\n");
  EXPECT_EQ(ViewConst::gDebugStr, "DPE1");
}

TEST_F(DebugLog, SwitchedOnCreatesAMissingLog) {
  ViewConst::gDebugConsole = true;
  ViewConst::DebugConsole("only");
  EXPECT_EQ(TempFolder::ReadFile(LogPath()), "only\n");
}

TEST_F(DebugLog, UnwritableLogThrowsAndLeavesTheLastMessage) {
  ViewConst::gDebugConsole = false;
  ViewConst::DebugConsole("before");
  ::chmod(fDesktop.Path().c_str(), 0500);
  ViewConst::gDebugConsole = true;
  // Root ignores the folder's missing write bit, so the permission case is checked only for other
  // users; the folder-in-the-way case below runs for everyone.
  if (::geteuid() != 0) {
    EXPECT_THROW(ViewConst::DebugConsole("lost"), std::runtime_error);
    EXPECT_EQ(ViewConst::gDebugStr, "before");
  }
  // A log path that is a folder cannot be opened either.
  ::chmod(fDesktop.Path().c_str(), 0700);
  ::mkdir(LogPath().c_str(), 0700);
  EXPECT_THROW(ViewConst::DebugConsole("lost"), std::runtime_error);
  EXPECT_EQ(ViewConst::gDebugStr, "before");
}
