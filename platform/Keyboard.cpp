/*
 * Tracks which keys are held in a process-wide set of Qt key codes, fed by an event filter that Qt
 * installs on the application at startup, and answers queries by macOS virtual key code through a
 * translation table. Presses and shortcut-override queries add a key, non-repeat releases remove
 * it, and deactivation empties the set; AsyncKeyDown only reads it.
 */
#include "Keyboard.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QObject>

#include <set>

namespace {

struct MacKey {
  int64_t macCode;
  int qtKey;
};
constexpr MacKey kKeys[] = {
    {122, Qt::Key_F1},
};

std::set<int>& DownKeys() {
  static std::set<int> keys;
  return keys;
}

class KeyStateFilter : public QObject {
public:
  using QObject::QObject;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      // A shortcut can swallow the press itself; its override query still shows the key going down.
      case QEvent::ShortcutOverride:
      case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        DownKeys().insert(key->key());
        break;
      }
      case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        // Auto-repeat sends release events while the key is still held, so erasing on them would
        // read the key as up between repeats.
        if (!key->isAutoRepeat()) DownKeys().erase(key->key());
        break;
      }
      case QEvent::ApplicationDeactivate:
        // Releases that happen elsewhere never reach us.
        DownKeys().clear();
        break;
      default:
        break;
    }
    return QObject::eventFilter(watched, event);
  }
};

void InstallFilter() {
  auto* app = QCoreApplication::instance();
  app->installEventFilter(new KeyStateFilter(app));
}
Q_COREAPP_STARTUP_FUNCTION(InstallFilter)

}  // namespace

namespace Keyboard {

bool AsyncKeyDown(int64_t keyCode) {
  for (const auto& k : kKeys)
    if (k.macCode == keyCode) return DownKeys().count(k.qtKey) > 0;
  return false;
}

}  // namespace Keyboard
