// A stand-in help viewer for tests. It registers on the session bus under the name of its
// signature (NX_TEST_VIEWER_SIGNATURE, default "bvlt"), receives Apple events and appends one line
// per happening to the file NX_TEST_VIEWER_RECORD:
//   started <argv0>
//   already-running                    (another instance owns the name; this one ends)
//   event <class> <id> <timeout> <keyword>=<text>...   (tab-separated, keywords in order)
// It ends on the event "Help"/"CMDS" with the direct object "BrevaltWindow:Quit", and on its own
// after NX_TEST_VIEWER_LIFETIME_MS (default 60000) so that no test leaves it running.
// NX_TEST_VIEWER_REPLY_DELAY_MS holds back the reply to every other event, to let a caller's
// time-out run out.
#include "AppleEvent.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <QVariantMap>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : fallback;
}

void Record(const std::string& line) {
  std::string path = Env("NX_TEST_VIEWER_RECORD", "");
  if (path.empty()) return;
  if (std::FILE* f = std::fopen(path.c_str(), "ab")) {
    std::fputs((line + "\n").c_str(), f);
    std::fclose(f);
  }
}

}  // namespace

class EventReceiver : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.nerethix.AppleEvent")

public slots:
  void Receive(const QString& eventClass, const QString& eventID, const QVariantMap& params, int timeout) {
    std::string line = "event\t" + eventClass.toStdString() + "\t" + eventID.toStdString() + "\t" +
                       std::to_string(timeout);
    for (auto it = params.cbegin(); it != params.cend(); ++it)
      line += "\t" + it.key().toStdString() + "=" + it.value().toString().toStdString();
    Record(line);
    if (eventClass == "Help" && eventID == "CMDS" && params.value("----").toString() == "BrevaltWindow:Quit") {
      QTimer::singleShot(0, qApp, &QCoreApplication::quit);
      return;
    }
    int delay = std::atoi(Env("NX_TEST_VIEWER_REPLY_DELAY_MS", "0").c_str());
    if (delay > 0) QThread::msleep(static_cast<unsigned long>(delay));
  }
};

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  Record(std::string("started\t") + argv[0]);

  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    Record("no-bus");
    return 1;
  }
  EventReceiver receiver;
  bus.registerObject(AppleEvent::kObjectPath, &receiver, QDBusConnection::ExportAllSlots);
  QString name = QString::fromStdString(AppleEvent::ServiceName(Env("NX_TEST_VIEWER_SIGNATURE", "bvlt")));
  if (!bus.registerService(name)) {
    Record("already-running");
    return 0;
  }
  Record("registered\t" + name.toStdString());

  QTimer::singleShot(std::atoi(Env("NX_TEST_VIEWER_LIFETIME_MS", "60000").c_str()), &app, &QCoreApplication::quit);
  int rc = app.exec();
  Record("ended");
  return rc;
}

#include "TestHelpViewer.moc"
