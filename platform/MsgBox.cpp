/*
 * Shows a plain modal message box, hands web addresses to the desktop opener, and raises every
 * visible top-level window. The modal window, or failing that the last visible one, is raised last
 * and activated, so it ends up in front.
 */
#include "MsgBox.h"

#include "DesktopOpener.h"
#include "Quit.h"

#include <QApplication>
#include <QMessageBox>

void MsgBox(const std::string& text) {
  QuitGuard::RethrowIfPending();
  QMessageBox box;
  box.setObjectName("MsgBox");
  box.setWindowTitle(QApplication::applicationName());
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(text));
  box.setStandardButtons(QMessageBox::Ok);
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
  QuitGuard::RethrowIfPending();
}

void ShowURL(const std::string& url) { DesktopOpener::Open(url); }

void BringProcessToFront() {
  QWidget* front = QApplication::activeModalWidget();
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->isWindow() && w != front) w->raise();
  // With no modal window, the loop keeps overwriting front, so the last visible window in Qt's
  // top-level list is the one activated.
  if (!front) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->isWindow()) front = w;
  }
  if (front) {
    front->raise();
    front->activateWindow();
  }
}
