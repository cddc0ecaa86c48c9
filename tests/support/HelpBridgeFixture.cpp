/*
 * Wraps fn in a ModalDriver that expects one message box per message, each answered with OK, in
 * order.
 */
#include "HelpBridgeFixture.h"

#include "ModalDriver.h"

void ExpectMessages(const std::vector<std::string>& messages, const std::function<void()>& fn) {
  ModalDriver driver;
  for (const auto& message : messages) driver.Expect("MsgBox").Text("", message).Press("OK");
  fn();
  driver.Finish();
}
