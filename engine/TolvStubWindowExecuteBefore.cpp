// The publisher's pre-install program and its clipboard handshake.
#include "TolvStubWindow.h"

#include "Clipboard.h"
#include "GlobalsNy.h"
#include "Launcher.h"
#include "MsgBox.h"
#include "Security.h"
#include "Text.h"
#include "Ticks.h"
#include "ViewConst.h"
#include "ViewConstFiles.h"
#include "YieldPoint.h"

#include <chrono>
#include <thread>

namespace {

// The first wait gives the program time to answer before the clipboard is read at all.
constexpr int64_t kFirstWaitTicks = 180;
constexpr int64_t kPollTicks = 60;

// A busy wait that yields at every pass; the short pause keeps it from taking a whole core.
void WaitMoreThan(int64_t ticks) {
  int64_t start = Ticks();
  // The comparison is "<=", so the wait lasts at least ticks + 1: with 180 the loop ends once 181
  // ticks have passed.
  while (Ticks() - start <= ticks) {
    YieldPoint();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// The text after prefix when text begins with it (letter case ignored).
bool HandshakeLine(const std::string& text, const std::string& prefix, std::string& message) {
  int64_t n = Text::Len(prefix);
  if (!Text::EqualsNoCase(Text::Left(text, n), prefix)) return false;
  // Mid counts from 1, so n + 1 is the first character after the prefix: "TolvaneDone:x" gives
  // "x".
  message = Text::Mid(text, n + 1);
  return true;
}

}  // namespace

bool TolvStubWindow::DoExecuteBefore() {
  if (fExecuteBeforeName.empty()) return true;
  // The clipboard is emptied before the launch, so anything found there afterwards was written by
  // the program.
  Clipboard().SetText("");
  Hide();

  bool result = true;
  if (SpecialPath(fExecuteBeforeName)) {
    if (ViewConst::FileExists(fExecuteBeforeName)) {
      if (auto item = GlobalsNy::MyGetFolderItem(fExecuteBeforeName)) {
        Launcher::Launch(*item, true);
        // Only an item found under the resolved name is launched; otherwise the window is shown
        // again without any wait.
        result = CommunicateWithExecuteBefore();
      }
    }
  } else {
    if (auto resources = ViewConst::BundleResourcesFolder()) {
      FolderItem program = resources->Child(fExecuteBeforeName);
      Launcher::Launch(program, true);
      result = CommunicateWithExecuteBefore();
    }
  }
  Show();
  return result;
}

bool TolvStubWindow::CommunicateWithExecuteBefore() {
  bool result = true;
  WaitMoreThan(kFirstWaitTicks);
  // An empty clipboard after the first wait means a silent program, and the handshake ends there.
  // Otherwise the loop below always waits once more before it reads.
  if (!Clipboard().Text().empty()) {
    std::string text;
    do {
      WaitMoreThan(kPollTicks);
      text = Clipboard().Text();
      YieldPoint();
    } while (Text::EqualsNoCase(text, "TolvaneWait"));

    std::string message;
    if (HandshakeLine(text, "TolvaneAbort:", message)) {
      if (!message.empty()) MsgBox(message);
      result = false;
    } else if (HandshakeLine(text, "TolvaneDone:", message)) {
      if (!message.empty()) MsgBox(message);
    }
  }
  // After an abort the window is still shown by DoExecuteBefore, but the process is not brought to
  // the front.
  if (result) {
    Show();
    Security::MyProcessToTop();
  }
  return result;
}
