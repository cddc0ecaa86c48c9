// One QApplication for the whole test executable, so window tests can create real widgets.
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>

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
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  UnansweredModalGuard guard;
  app.installEventFilter(&guard);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
