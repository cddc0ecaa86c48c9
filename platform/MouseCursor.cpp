#include "MouseCursor.h"

#include <QCursor>
#include <QGuiApplication>

namespace {
bool gWait = false;
}

namespace MouseCursor {

// One override at most, so SetDefault always gives the windows their own cursors back.
void SetWait() {
  if (gWait) return;
  gWait = true;
  if (qGuiApp) QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void SetDefault() {
  if (!gWait) return;
  gWait = false;
  if (qGuiApp) QGuiApplication::restoreOverrideCursor();
}

bool IsWait() { return gWait; }

}  // namespace MouseCursor
