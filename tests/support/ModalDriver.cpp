/*
 * Implements the modal driver. An application-wide event filter sees each modal window as it is
 * shown; OnShown records it and queues Answer on the event loop, and Answer matches it against the
 * next scripted Step, runs its checks, then its action. Step's builder calls only store checks and
 * an action, and fNext is the cursor that Answer advances and Finish reads. A per-window show
 * counter and a timer catch windows left open after their answer. Unexpected or mismatched windows
 * fail the test and are dismissed so it can go on.
 */
#include "ModalDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace {

// Names a window in failure messages by objectName and title, plus a message box's text.
std::string Describe(QWidget* w) {
  std::string d = "window '" + w->objectName().toStdString() + "' titled '" +
                  w->windowTitle().toStdString() + "'";
  if (auto* box = qobject_cast<QMessageBox*>(w)) d += " showing '" + box->text().toStdString() + "'";
  return d;
}

// Ends a window's modal loop without answering it.
void Dismiss(QWidget* w) {
  // reject ends a QDialog's exec with a rejected result; any other window is only hidden.
  if (auto* dialog = qobject_cast<QDialog*>(w))
    dialog->reject();
  else
    w->hide();
}

}  // namespace

class ModalDriver::Filter : public QObject {
public:
  explicit Filter(ModalDriver* driver) : fDriver(driver) {}
  bool eventFilter(QObject* object, QEvent* event) override {
    // Only Show events of top-level modal widgets count, and returning false lets every event
    // still reach its target.
    if (event->type() == QEvent::Show && object->isWidgetType()) {
      auto* w = static_cast<QWidget*>(object);
      if (w->isWindow() && w->isModal()) fDriver->OnShown(w);
    }
    return false;
  }

private:
  ModalDriver* fDriver;
};

// --- Step ---

ModalDriver::Step& ModalDriver::Step::Title(const std::string& title) {
  // Checks capture their arguments by value because they run later, when the window opens.
  return Check([title](QWidget* w) { EXPECT_EQ(w->windowTitle().toStdString(), title) << "title"; });
}

ModalDriver::Step& ModalDriver::Step::Text(const std::string& control, const std::string& text) {
  return Check([control, text](QWidget* w) {
    EXPECT_EQ(ModalDriver::TextOf(w, control), text) << "text of '" << control << "'";
  });
}

ModalDriver::Step& ModalDriver::Step::Check(std::function<void(QWidget*)> check) {
  fChecks.push_back(std::move(check));
  return *this;
}

ModalDriver::Step& ModalDriver::Step::Press(const std::string& button) {
  return Do([button](QWidget* w) {
    // A missing, hidden or disabled button fails the test and dismisses the window at once rather
    // than waiting for the answer timeout.
    if (!ModalDriver::PressButton(w, button)) {
      ADD_FAILURE() << "no visible, enabled button '" << button << "' in " << Describe(w);
      Dismiss(w);
    }
  });
}

ModalDriver::Step& ModalDriver::Step::Key(int qtKey) {
  return Do([qtKey](QWidget* w) { ModalDriver::SendKey(w, qtKey); });
}

ModalDriver::Step& ModalDriver::Step::Do(std::function<void(QWidget*)> action) {
  // Replaces any earlier action: after Press then Key, only Key runs.
  fAction = std::move(action);
  return *this;
}

// --- ModalDriver ---

ModalDriver::ModalDriver() : fFilter(std::make_unique<Filter>(this)) {
  // Installed on qApp, the filter sees every object's events, so modal windows opened by any code
  // are caught.
  qApp->installEventFilter(fFilter.get());
  // Tells the test main's safety net that modal windows are being answered.
  qApp->setProperty("nxModalDriverActive", true);
}

ModalDriver::~ModalDriver() {
  qApp->removeEventFilter(fFilter.get());
  qApp->setProperty("nxModalDriverActive", false);
  // Steps whose windows never opened are still reported when Finish was not called.
  if (!fFinished) Finish();
}

ModalDriver::Step& ModalDriver::Expect(const std::string& windowName) {
  // Steps are held by unique_ptr, so the returned reference stays valid as more steps are added.
  fSteps.push_back(std::make_unique<Step>());
  fSteps.back()->fWindow = windowName;
  return *fSteps.back();
}

void ModalDriver::Ignore(const std::string& windowName) { fIgnored.push_back(windowName); }

void ModalDriver::AnswerAlways(const std::string& windowName, const std::string& button) {
  fAlways.emplace_back(windowName, button);
}

void ModalDriver::Finish() {
  fFinished = true;
  // Every step from fNext on was never reached; fNext then moves to the end, so a second Finish
  // reports nothing new.
  for (size_t i = fNext; i < fSteps.size(); ++i)
    ADD_FAILURE() << "expected window '" << fSteps[i]->fWindow << "' never opened";
  fNext = fSteps.size();
}

void ModalDriver::OnShown(QWidget* w) {
  // The serial rises on every showing, ignored windows included, so a pending timeout can tell a
  // later showing of this widget from the one it was set for.
  w->setProperty("nxShowSerial", w->property("nxShowSerial").toInt() + 1);
  const std::string name = w->objectName().toStdString();
  for (const auto& ignored : fIgnored)
    if (ignored == name) return;
  // Ignored windows returned above and are not recorded in fSeen.
  Seen seen{name, w->windowTitle().toStdString(), ""};
  if (auto* box = qobject_cast<QMessageBox*>(w)) seen.text = box->text().toStdString();
  fSeen.push_back(seen);
  // Answer from inside the window's own modal loop, as a user would.
  QPointer<QWidget> window(w);
  // A zero timer runs once the window's modal loop is processing events; fFilter as context drops
  // it if the driver is destroyed, and the QPointer turns null if the window is deleted first.
  QTimer::singleShot(0, fFilter.get(), [this, window] {
    if (window && window->isVisible()) Answer(window);
  });
}

void ModalDriver::Answer(QWidget* w) {
  const std::string name = w->objectName().toStdString();
  // AnswerAlways applies only when the window is not the next expected one and its button could be
  // pressed; otherwise the window falls through to the checks below.
  if (fNext >= fSteps.size() || fSteps[fNext]->fWindow != name) {
    for (const auto& [window, button] : fAlways)
      if (window == name && PressButton(w, button)) return;
  }
  if (fNext >= fSteps.size()) {
    ADD_FAILURE() << "unexpected " << Describe(w);
    Dismiss(w);
    return;
  }
  Step& step = *fSteps[fNext];
  if (step.fWindow != w->objectName().toStdString()) {
    ADD_FAILURE() << "expected window '" << step.fWindow << "', got " << Describe(w);
    Dismiss(w);
    return;
  }
  // fNext advances before the checks and the action, so a window opened from inside the action is
  // matched against the following step.
  ++fNext;
  for (const auto& check : step.fChecks) check(w);
  if (step.fAction) {
    // An answer that leaves the window open would wait forever: give up on it after a while,
    // unless a window it opened is still being answered on top of it.
    QPointer<QWidget> window(w);
    // The serial taken now lets the timeout ignore a later showing of the same window.
    const int serial = w->property("nxShowSerial").toInt();
    QTimer::singleShot(fAnswerTimeoutMs, fFilter.get(), [window, serial] {
      if (!window || !window->isVisible() || window->property("nxShowSerial").toInt() != serial) return;
      // When another modal window is active on top, the answer is still in progress, so no failure
      // is reported.
      if (QApplication::activeModalWidget() != window) return;
      ADD_FAILURE() << Describe(window) << " stayed open after its answer";
      Dismiss(window);
    });
    // The timer is started before the action because an action may itself run an event loop, for
    // instance by opening another modal window.
    step.fAction(w);
  } else {
    ADD_FAILURE() << "no answer given for " << Describe(w);
    Dismiss(w);
  }
}

std::string ModalDriver::TextOf(QWidget* window, const std::string& control) {
  // With no control name, only a message box's own text can be read; any other window fails.
  if (control.empty()) {
    if (auto* box = qobject_cast<QMessageBox*>(window)) return box->text().toStdString();
    ADD_FAILURE() << "a control name is needed for " << Describe(window);
    return "";
  }
  // findChild searches every descendant by objectName, not only direct children.
  QWidget* c = window->findChild<QWidget*>(QString::fromStdString(control));
  if (!c) {
    ADD_FAILURE() << "no control '" << control << "' in " << Describe(window);
    return "";
  }
  // Widget types are tried in this order; a control of none of these types fails the test and
  // gives "".
  if (auto* l = qobject_cast<QLabel*>(c)) return l->text().toStdString();
  if (auto* b = qobject_cast<QAbstractButton*>(c)) return b->text().toStdString();
  if (auto* t = qobject_cast<QTextEdit*>(c)) return t->toPlainText().toStdString();
  if (auto* p = qobject_cast<QPlainTextEdit*>(c)) return p->toPlainText().toStdString();
  if (auto* e = qobject_cast<QLineEdit*>(c)) return e->text().toStdString();
  ADD_FAILURE() << "control '" << control << "' has no text";
  return "";
}

bool ModalDriver::PressButton(QWidget* window, const std::string& button) {
  const QString wanted = QString::fromStdString(button);
  QAbstractButton* match = nullptr;
  const auto buttons = window->findChildren<QAbstractButton*>();
  for (QAbstractButton* b : buttons)
    if (b->objectName() == wanted) match = b;
  if (!match)
    for (QAbstractButton* b : buttons)
      if (QString(b->text()).remove('&') == wanted) match = b;
  // Only a visible, enabled button is clicked; otherwise nothing is pressed and the caller decides
  // how to fail.
  if (!match || !match->isVisibleTo(window) || !match->isEnabled()) return false;
  match->click();
  return true;
}

void ModalDriver::SendKey(QWidget* window, int qtKey) {
  // The key goes to the focused child, such as a line edit, or to the window when nothing has
  // focus.
  QWidget* target = window->focusWidget() ? window->focusWidget() : window;
  QTest::keyClick(target, static_cast<Qt::Key>(qtKey));
}
