#pragma once
// The desktop's opener (xdg-open) for web addresses and documents. Tests install a recorder so
// nothing is opened for real.

#include <functional>
#include <string>

namespace DesktopOpener {

// Hands target (a URL or an absolute path) to the opener; never waits for it. False when the
// opener could not be started.
bool Open(const std::string& target);
// Replaces the opener; an empty function restores xdg-open.
void SetForTesting(std::function<bool(const std::string&)> opener);

}  // namespace DesktopOpener
