// Stand-ins for the error box, the question box and CustomLabel, which are still being built on the
// windows branch; they go when that code lands.
#include "EngineTestSupport_test.h"

#include "GlobalsNyMessages.h"
#include "MsgBox.h"
#include "Quit.h"
#include "PlatformSettings.h"
#include "TolvStubWindow.h"
#include "ViewConstGlobals.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {
// The recorder that PoseConflictDialog and YesNoDlg write to. The newest ShownMessages replaces
// any earlier one, and either destructor clears it.
ShownMessages* gShown = nullptr;
}

ShownMessages::ShownMessages() { gShown = this; }

ShownMessages::~ShownMessages() {
  gShown = nullptr;
  // Answers left over mean the test queued more answers than questions were asked.
  EXPECT_TRUE(answers.empty()) << "questions expected but not asked: " << answers.size();
}

// Message boxes go through the driver, not into texts; each expected one is matched by its text
// and closed with OK.
void ShownMessages::ExpectMessage(const std::string& text) { driver.Expect("MsgBox").Text("", text).Press("OK"); }

namespace GlobalsNy {

int64_t gConflictType = 0;
std::string gErrorString;

std::string MyGetString(int64_t id) {
  if (id == 34) return "CANNOT CREATE FOLDER.";
  if (id == 36) return "FILE IN THE WAY: ";
  return "";
}

void PoseConflictDialog() {
  // A conflict type of 0 shows nothing; 999 shows gErrorString, and any other id shows
  // MyGetString's text, "" for an unknown id.
  if (gConflictType == 0) return;
  std::string text = gConflictType == 999 ? gErrorString : MyGetString(gConflictType);
  if (gShown) gShown->texts.push_back("error: " + text);
}

bool YesNoDlg(const std::string& text) {
  if (!gShown) {
    ADD_FAILURE() << "question without a recorder: " << text;
    return false;
  }
  gShown->texts.push_back("question: " + text);
  // The hook runs before the empty check, so it may still queue the answer this question takes.
  if (gShown->onQuestion) gShown->onQuestion();
  if (gShown->answers.empty()) {
    ADD_FAILURE() << "unexpected question: " << text;
    return false;
  }
  bool answer = gShown->answers.front();
  // Answers are used from the front, in the order the test queued them.
  gShown->answers.erase(gShown->answers.begin());
  return answer;
}

}  // namespace GlobalsNy

std::string TolvStubWindow::CustomLabel(const std::string& defaultText, const std::string& custom) {
  return custom.empty() ? defaultText : custom;
}

EngineSandbox::EngineSandbox() {
  if (const char* h = std::getenv("HOME")) {
    fHadHome = true;
    // HOME is kept so that the destructor can put it back.
    fOldHome = h;
  }
  std::filesystem::create_directories(Home());
  std::filesystem::create_directories(Root() + "/Applications");
  ::setenv("HOME", Home().c_str(), 1);
  ::setenv("XDG_DESKTOP_DIR", (Home() + "/Desktop").c_str(), 1);
  PlatformSettings::SetRoot(Root());
  ViewConst::gLineBreak = "\n";
  // No conflict is left pending from an earlier test.
  GlobalsNy::gConflictType = 0;
}

EngineSandbox::~EngineSandbox() {
  PlatformSettings::Reset();
  if (fHadHome) ::setenv("HOME", fOldHome.c_str(), 1);
  ::unsetenv("XDG_DESKTOP_DIR");
}
