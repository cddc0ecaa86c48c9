/*
 * Answers the selectors "ramm", "sys1" and "sys2" from PlatformSettings; any other selector, or no
 * value supplied, returns false with value untouched.
 */
#include "System.h"

#include "PlatformSettings.h"

#include <optional>

namespace System {

bool Gestalt(const std::string& selector, int64_t& value) {
  std::optional<int64_t> v;
  if (selector == "ramm")
    v = PlatformSettings::MemoryMegabytes();
  else if (selector == "sys1")
    v = PlatformSettings::SystemMajor();
  else if (selector == "sys2")
    v = PlatformSettings::SystemMinor();
  if (!v) return false;
  value = *v;
  return true;
}

}  // namespace System
