/*
 * Grabs a widget into "<name>.png" under the folder NX_TEST_ARTEFACTS names, creating it first; an
 * unset or empty variable, or a failed mkpath or save, yields an empty path.
 */
#include "RenderPng.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>

#include <cstdlib>

std::string RenderToPng(QWidget& widget, const std::string& name) {
  const char* folder = std::getenv("NX_TEST_ARTEFACTS");
  if (!folder || !*folder) return "";
  if (!QDir().mkpath(QString::fromUtf8(folder))) return "";
  QApplication::processEvents();  // pending layout and paint requests first
  const QString path = QString::fromUtf8(folder) + "/" + QString::fromStdString(name) + ".png";
  if (!widget.grab().save(path, "PNG")) return "";
  return path.toStdString();
}
