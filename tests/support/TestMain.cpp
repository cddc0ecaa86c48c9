// One QApplication for the whole test executable, so window tests can create real widgets.
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace {
// A modal window that opens while no ModalDriver answers would wait for a user forever: fail the
// test and close the window instead.
class UnansweredModalGuard : public QObject {
public:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() != QEvent::Show || !object->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(object);
    if (!w->isWindow() || !w->isModal() || qApp->property("nxModalDriverActive").toBool()) return false;
    ADD_FAILURE() << "modal window '" << w->objectName().toStdString() << "' titled '"
                  << w->windowTitle().toStdString() << "' opened with no ModalDriver to answer it";
    QPointer<QWidget> window(w);
    QTimer::singleShot(0, this, [window] {
      if (!window) return;
      if (auto* dialog = qobject_cast<QDialog*>(window.data()))
        dialog->reject();
      else
        window->hide();
    });
    return false;
  }
};
}  // namespace

int main(int argc, char** argv) {
  // The tests play a run started from a terminal: a quit signal that the shell starting them
  // ignored (a background job, nohup) takes its default action again, here and in the installers
  // they start. A test that needs one ignored ignores it itself.
  for (const int signal : {SIGINT, SIGHUP, SIGTERM}) {
    struct sigaction now {};
    if (::sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) std::signal(signal, SIG_DFL);
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  UnansweredModalGuard guard;
  app.installEventFilter(&guard);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
