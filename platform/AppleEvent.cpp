/*
 * Sends Apple events to other processes as D-Bus method calls on the session bus and names each
 * target's bus name from its signature. The constructor and SetStringParam fill the event;
 * ServiceName gives the destination; Send packs class, ID, parameter map and time-out into one
 * call. It either waits for the reply or only queues the message, depending on Timeout.
 */
#include "AppleEvent.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariantMap>

#include <cstdio>
#include <cstdlib>
#include <limits>

AppleEvent::AppleEvent(std::string eventClass, std::string eventID, std::string targetSignature)
    : fClass(std::move(eventClass)), fID(std::move(eventID)), fSignature(std::move(targetSignature)) {}

std::string AppleEvent::StringParam(const std::string& keyword) const {
  auto it = fParams.find(keyword);
  return it == fParams.end() ? std::string() : it->second;
}

std::string AppleEvent::ServiceName(const std::string& signature) {
  const char* env = std::getenv("NERETHIX_APPLEEVENT_DOMAIN");
  std::string name = (env && *env) ? env : kDefaultDomain;
  name += '.';
  for (size_t i = 0; i < signature.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(signature[i]);
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    bool digit = c >= '0' && c <= '9';
    // A digit is escaped in the first place because a D-Bus name element may not begin with a
    // digit: "4x y" gives "_34x_20y".
    if (letter || (digit && i > 0)) {
      name += static_cast<char>(c);
    } else {
      // Room for "_", two hex digits and the terminator; an unsigned char never needs more than
      // two digits.
      char hex[4];
      std::snprintf(hex, sizeof hex, "_%02x", c);
      name += hex;
    }
  }
  return name;
}

bool AppleEvent::Send() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;

  QDBusMessage message = QDBusMessage::createMethodCall(QString::fromStdString(ServiceName(fSignature)),
                                                        QString::fromLatin1(kObjectPath),
                                                        QString::fromLatin1(kInterface),
                                                        QString::fromLatin1(kMethod));
  // Only a running target receives the event; the bus must not try to start one.
  message.setAutoStartService(false);
  QVariantMap params;
  for (const auto& [keyword, text] : fParams)
    params.insert(QString::fromStdString(keyword), QString::fromStdString(text));
  // Capped so that seconds * 1000 below still fits in an int; 10 seconds become a 10000 ms wait.
  int seconds = Timeout > std::numeric_limits<int>::max() / 1000 ? std::numeric_limits<int>::max() / 1000
                                                                  : static_cast<int>(Timeout);
  message << QString::fromStdString(fClass) << QString::fromStdString(fID) << params << seconds;

  if (Timeout <= 0) {
    // With no time-out the message is only queued: true means it was handed to the bus, not that
    // the target received it.
    return bus.send(message);
  }
  QDBusMessage reply = bus.call(message, QDBus::Block, seconds * 1000);
  // An error reply, such as no owner of the name or a time-out, is not a ReplyMessage and gives
  // false.
  return reply.type() == QDBusMessage::ReplyMessage;
}
