#include "DesktopOpener.h"

#include <QProcess>
#include <QString>

#include <utility>

namespace {
std::function<bool(const std::string&)>& Override() {
  static std::function<bool(const std::string&)> opener;
  return opener;
}
}  // namespace

namespace DesktopOpener {

bool Open(const std::string& target) {
  if (Override()) return Override()(target);
  // The target is one argument of a program, never shell text.
  return QProcess::startDetached("xdg-open", {QString::fromStdString(target)});
}

ScopedOverride::ScopedOverride(std::function<bool(const std::string&)> opener)
    : fPrevious(std::exchange(Override(), std::move(opener))) {}

ScopedOverride::~ScopedOverride() { Override() = std::move(fPrevious); }

}  // namespace DesktopOpener
