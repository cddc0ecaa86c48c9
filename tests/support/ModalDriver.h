#pragma once
// The modal driver: answers modal windows as they open, the way a user would, from a script.
//
//   ModalDriver driver;
//   driver.Expect("MessageModal").Title("Error Message").Text("MessageText", "...").Press("Btn3");
//   driver.Expect("MsgBox").Text("", "Installation Failed").Press("OK");
//   ... run the code that opens them ...
//   driver.Finish();   // or let the destructor check
//
// It sees every window that opens application-modal (Window::ShowModal, MsgBox, QFileDialog::exec,
// any QDialog) through an application event filter, matches it against the next step by the
// window's objectName (the window class name; "MsgBox" for message boxes), runs the step's checks
// and then its action, once the window's modal loop is running. Any mismatch, and any window when
// no step is left, is a test failure; such a window is closed so the test goes on.
//
// A window still open 10 seconds after its answer (and not covered by a newer modal window) fails
// the test and is closed, so a broken button cannot hang the test run.
//
// Windows are answered in the order they open. Windows named with Ignore are left alone (a wait
// window that closes itself, say).
//
// Extending: a step's action and checks are plain functions of the window, so a folder-dialog
// answer or another kind of check is a new builder method that calls Do or Check.

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class ModalDriver {
public:
  class Step {
  public:
    // The window's title must be exactly this.
    Step& Title(const std::string& title);
    // The text of the named control (QLabel, button, text edit, line edit) must be exactly this.
    // An empty control name means the message box's own text.
    Step& Text(const std::string& control, const std::string& text);
    // Any further check; report problems with EXPECT_* inside.
    Step& Check(std::function<void(QWidget* window)> check);

    // Actions, run after the checks; the last one given wins.
    // Clicks the visible, enabled button whose objectName (else whose text, "&" ignored) is button.
    Step& Press(const std::string& button);
    // Sends a key press to the window's focus widget, as the keyboard does (Return, Escape, ...).
    Step& Key(int qtKey);
    // Any other answer; it must end the window's modal loop (hide or close the window).
    Step& Do(std::function<void(QWidget* window)> action);

  private:
    friend class ModalDriver;
    std::string fWindow;
    std::vector<std::function<void(QWidget*)>> fChecks;
    std::function<void(QWidget*)> fAction;
  };

  // What the driver saw of one window.
  struct Seen {
    std::string window;  // objectName
    std::string title;
    std::string text;    // a message box's text; "" for other windows
  };

  ModalDriver();
  ~ModalDriver();  // calls Finish unless already called
  ModalDriver(const ModalDriver&) = delete;
  ModalDriver& operator=(const ModalDriver&) = delete;

  // The next window to open must carry this objectName.
  Step& Expect(const std::string& windowName);
  void Ignore(const std::string& windowName);
  // Windows of this name that no step is waiting for are answered with the button, any number of
  // times (failures that a racing test may or may not provoke).
  void AnswerAlways(const std::string& windowName, const std::string& button);
  // How long an answered window may stay open (default 10 seconds).
  void SetAnswerTimeout(int milliseconds) { fAnswerTimeoutMs = milliseconds; }

  // Every window seen so far, expected or not, in order.
  const std::vector<Seen>& SeenWindows() const { return fSeen; }
  // Fails the test for each expected step whose window never opened.
  void Finish();

  // Helpers usable in checks and actions.
  static std::string TextOf(QWidget* window, const std::string& control);
  static bool PressButton(QWidget* window, const std::string& button);
  static void SendKey(QWidget* window, int qtKey);

private:
  class Filter;
  void OnShown(QWidget* window);
  void Answer(QWidget* window);

  std::unique_ptr<Filter> fFilter;
  std::vector<std::unique_ptr<Step>> fSteps;
  size_t fNext = 0;
  std::vector<std::string> fIgnored;
  std::vector<std::pair<std::string, std::string>> fAlways;  // window name, button
  std::vector<Seen> fSeen;
  bool fFinished = false;
  int fAnswerTimeoutMs = 10000;
};
