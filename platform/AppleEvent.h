#pragma once
// Apple events, carried as D-Bus method calls on the session bus.
//
// An event goes to the bus name made from its target's four-character signature (ServiceName),
// object path kObjectPath, interface kInterface, method kMethod, with the arguments
//   (s event class, s event id, a{sv} parameters keyword -> text, i time-out in seconds).
// A target registers that name and exports that method to receive events.
//
// Send waits for the target's reply at most Timeout seconds, without running the event loop; a
// Timeout of 0 or less sends without waiting for any reply. A target that is not running (no
// owner of the name; it is never started by the bus), a time-out, a missing session bus or an
// error reply make Send return False; nothing is thrown or shown.

#include <cstdint>
#include <map>
#include <string>

class AppleEvent {
public:
  static constexpr const char* kObjectPath = "/AppleEvent";
  static constexpr const char* kInterface = "org.nerethix.AppleEvent";
  static constexpr const char* kMethod = "Receive";
  static constexpr const char* kDefaultDomain = "org.nerethix.AppleEvent";
  static constexpr int64_t kDefaultTimeout = 60;  // seconds, as the framework's default

  AppleEvent(std::string eventClass, std::string eventID, std::string targetSignature);

  const std::string& EventClass() const { return fClass; }
  const std::string& EventID() const { return fID; }
  const std::string& TargetSignature() const { return fSignature; }

  // The event's text parameters by keyword ("----" is the direct object); "" when not set.
  void SetStringParam(const std::string& keyword, const std::string& text) { fParams[keyword] = text; }
  std::string StringParam(const std::string& keyword) const;

  int64_t Timeout = kDefaultTimeout;  // seconds

  bool Send();

  // The bus name of a signature: the domain, ".", and the signature with every character other
  // than an ASCII letter (or a digit after the first character) written as "_" and two hex digits
  // per byte ("bvlt" -> "<domain>.bvlt", "4x y" -> "<domain>._34x_20y"). The domain is
  // NERETHIX_APPLEEVENT_DOMAIN when set (read on every call, so that parallel test runs can keep
  // apart and processes they start inherit it), else kDefaultDomain.
  static std::string ServiceName(const std::string& signature);

private:
  std::string fClass;
  std::string fID;
  std::string fSignature;
  std::map<std::string, std::string> fParams;
};

// The framework's constructor function for an event.
inline AppleEvent NewAppleEvent(const std::string& eventClass, const std::string& eventID,
                                const std::string& targetSignature) {
  return AppleEvent(eventClass, eventID, targetSignature);
}
