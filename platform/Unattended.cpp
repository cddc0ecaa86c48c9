#include "Unattended.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void Report(const char* kind, const QString& text) {
  std::fprintf(stderr, "%s: %s\n", kind, text.toUtf8().constData());
  std::fflush(stderr);
}

class Answerer : public QObject {
public:
  using QObject::QObject;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (!widget->isWindow()) return false;
    if (auto* box = qobject_cast<QMessageBox*>(widget)) {
      Report("message", box->text());
      if (box->buttons().size() == 1) {
        QAbstractButton* only = box->buttons().first();
        QTimer::singleShot(0, only, [only] { only->click(); });
      }
    } else {
      Report("window", widget->objectName() + " | " + widget->windowTitle());
    }
    return false;
  }
};

}  // namespace

namespace Unattended {

bool InstallIfRequested() {
  const char* setting = std::getenv("NERETHIX_UNATTENDED");
  if (!setting || std::strcmp(setting, "1") != 0 || !qApp) return false;
  qApp->installEventFilter(new Answerer(qApp));
  return true;
}

}  // namespace Unattended
