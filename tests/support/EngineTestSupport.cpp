#include "EngineTestSupport.h"

#include "GlobalsNyMessages.h"
#include "PlatformSettings.h"
#include "TolvStubWindow.h"
#include "ViewConstGlobals.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

void ShownMessages::ExpectMessage(const std::string& text) { driver.Expect("MsgBox").Text("", text).Press("OK"); }

void ShownMessages::ExpectError(const std::string& text) {
  driver.Expect("MessageModal").Title("Error Message").Text("MessageText", text).Press("Btn3");
}

void ShownMessages::ExpectQuestion(const std::string& text, bool yes, std::function<void()> meanwhile) {
  auto& step = driver.Expect("MessageModal").Title("Confirmation").Text("MessageText", text);
  if (meanwhile) step.Check([meanwhile](QWidget*) { meanwhile(); });
  step.Press(yes ? "Btn2" : "Btn3");
}

EngineSandbox::EngineSandbox() {
  if (const char* h = std::getenv("HOME")) {
    fHadHome = true;
    fOldHome = h;
  }
  std::filesystem::create_directories(Home());
  std::filesystem::create_directories(Root() + "/Applications");
  ::setenv("HOME", Home().c_str(), 1);
  ::setenv("XDG_DESKTOP_DIR", (Home() + "/Desktop").c_str(), 1);
  PlatformSettings::SetRoot(Root());
  ViewConst::gLineBreak = "\n";
  GlobalsNy::gConflictType = 0;
}

EngineSandbox::~EngineSandbox() {
  PlatformSettings::Reset();
  if (fHadHome) ::setenv("HOME", fOldHome.c_str(), 1);
  ::unsetenv("XDG_DESKTOP_DIR");
}
