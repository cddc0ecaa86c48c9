#include "Unattended.h"

#include "Controls.h"
#include "DesktopOpener.h"
#include "FormControls.h"
#include "PosixFile.h"
#include "Quit.h"
#include "SelectFolderDialog.h"
#include "Window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool gActive = false;
bool gAnswering = true;

Unattended::RepeatFolding gRepeats;

void Write(const std::string& line) {
  const std::string withEnd = line + "\n";
  std::fputs(withEnd.c_str(), stderr);
  std::fflush(stderr);
  const char* log = std::getenv("NERETHIX_UNATTENDED_LOG");
  if (!log || !*log) return;
  Posix::UniqueFd fd = Posix::Open(log, O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (!fd) return;
  // One write per line, so the lines of two processes appending to the file do not mix.
  const std::string tagged = std::to_string(::getpid()) + " " + withEnd;
  Posix::WriteAll(fd.Get(), tagged.data(), tagged.size());
}

// True when the report has now come kRepeatLimit times in a row.
bool Report(const char* kind, const QString& text) {
  bool limitReached = false;
  for (const auto& line : gRepeats.Add(std::string(kind) + ": " + text.toStdString(), limitReached)) Write(line);
  return limitReached;
}

// The folder the user would end up choosing: the preset one, or the one the setting names.
void AnswerFolderDialog(SelectFolderDialog* dialog) {
  const char* folder = std::getenv("NERETHIX_UNATTENDED_FOLDER");
  if (folder && *folder && QDir(folder).exists()) dialog->SelectFolder(folder);
  // accept() checks the choice as the action button does.
  dialog->accept();
}

void Answer(QWidget* window) {
  if (!window->isVisible()) return;
  if (auto* box = qobject_cast<QMessageBox*>(window)) {
    QAbstractButton* button = box->defaultButton();
    if (!button && box->buttons().size() == 1) button = box->buttons().first();
    if (button) button->click();
  } else if (auto* dialog = qobject_cast<SelectFolderDialog*>(window)) {
    AnswerFolderDialog(dialog);
  } else if (auto* form = qobject_cast<Window*>(window)) {
    // A window that is not modal (the main window) waits until no modal window is up, as a user
    // would answer the message in front first.
    if (!form->isModal() && QApplication::activeModalWidget()) {
      QPointer<QWidget> later(window);
      QTimer::singleShot(100, window, [later] {
        if (later) Answer(later);
      });
      return;
    }
    // A user who wants every option: the boxes shown are ticked before the default button.
    if (const char* tick = std::getenv("NERETHIX_UNATTENDED_TICK"); tick && std::strcmp(tick, "1") == 0) {
      for (CheckBox* box : form->findChildren<CheckBox*>())
        if (box->isVisibleTo(form)) box->SetValue(true);
    }
    if (PushButton* button = form->DefaultButton()) button->Push();
  }
}

class Answerer : public QObject {
public:
  using QObject::QObject;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (!widget->isWindow()) return false;
    const bool endless = qobject_cast<QMessageBox*>(widget)
                             ? Report("message", static_cast<QMessageBox*>(widget)->text())
                             : Report("window", widget->objectName() + " | " + widget->windowTitle());
    if (endless) {
      // Ends every modal loop; the code waiting in them quits with the exit code.
      QTimer::singleShot(0, qApp, [] { QuitGuard::RequestExit(Unattended::kRepeatedQuestionExitCode); });
      return false;
    }
    if (!gAnswering) return false;
    // Answered once the window's own modal loop (if any) runs, as a user's click would be.
    QPointer<QWidget> window(widget);
    QTimer::singleShot(0, widget, [window] {
      if (window) Answer(window);
    });
    return false;
  }
};

}  // namespace

namespace Unattended {

std::vector<std::string> RepeatFolding::Add(const std::string& line, bool& limitReached) {
  limitReached = false;
  if (line == fLast) {
    if (++fCount != kRepeatLimit) return {};
    limitReached = true;
    return {Counted()};
  }
  std::vector<std::string> out;
  if (fCount > 1 && fCount < kRepeatLimit) out.push_back(Counted());
  fLast = line;
  fCount = 1;
  out.push_back(line);
  return out;
}

std::string RepeatFolding::Counted() const {
  return "repeated: " + std::to_string(fCount) + " times in a row: " + fLast;
}

bool InstallIfRequested() {
  const char* setting = std::getenv("NERETHIX_UNATTENDED");
  if (!setting || std::strcmp(setting, "1") != 0 || !qApp) return false;
  const char* answer = std::getenv("NERETHIX_UNATTENDED_ANSWER");
  gAnswering = !(answer && std::strcmp(answer, "0") == 0);
  qApp->installEventFilter(new Answerer(qApp));
  // The whole run records what it would open instead of opening it.
  static DesktopOpener::ScopedOverride recorder([](const std::string& target) {
    Report("open", QString::fromStdString(target));
    return true;
  });
  gActive = true;
  return true;
}

int ReportExit(int code) {
  if (gActive) Report("exit", QString::number(code));
  return code;
}

void Note(const std::string& kind, const std::string& text) {
  if (gActive) Report(kind.c_str(), QString::fromStdString(text));
}

}  // namespace Unattended
