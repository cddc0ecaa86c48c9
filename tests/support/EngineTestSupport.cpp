/*
 * Scripts the engine's message windows for ModalDriver, and sets up and tears down the engine's
 * globals for a sandboxed test. Each Expect call queues one window with its title, its text and
 * the button that answers it. The sandbox points the platform root at a temporary folder and
 * resets it on destruction.
 */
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
  // meanwhile runs inside the check step, before the answering button is pressed.
  if (meanwhile) step.Check([meanwhile](QWidget*) { meanwhile(); });
  step.Press(yes ? "Btn2" : "Btn3");
}

EngineSandbox::EngineSandbox() {
  std::filesystem::create_directories(Home());
  std::filesystem::create_directories(Root() + "/Applications");
  PlatformSettings::SetRoot(Root());
  // Not `= "\n"`: inlined here, g++ 12 takes that assignment for an overlapping copy (-Wrestrict).
  ViewConst::gLineBreak.assign(1, '\n');
  GlobalsNy::gConflictType = 0;
}

EngineSandbox::~EngineSandbox() { PlatformSettings::Reset(); }
