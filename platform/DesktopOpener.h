#pragma once
// The desktop's opener (xdg-open) for web addresses and documents. Tests install a recorder so
// nothing is opened for real.

#include <functional>
#include <string>

namespace DesktopOpener {

// Hands target (a URL or an absolute path) to the opener; never waits for it. False when the
// opener could not be started.
bool Open(const std::string& target);
// Replaces the opener while the object lives; the one in place before comes back when it ends.
class ScopedOverride {
public:
  explicit ScopedOverride(std::function<bool(const std::string&)> opener);
  ~ScopedOverride();
  ScopedOverride(const ScopedOverride&) = delete;
  ScopedOverride& operator=(const ScopedOverride&) = delete;

private:
  std::function<bool(const std::string&)> fPrevious;
};

}  // namespace DesktopOpener
