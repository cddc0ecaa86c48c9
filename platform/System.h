#pragma once
// System information by selector, the stand-in for the framework's System.Gestalt.

#include <cstdint>
#include <string>

namespace System {

// "ramm": physical memory in megabytes; "sys1"/"sys2": major and minor macOS version the platform
// presents (PlatformSettings). True with value set when supplied; False and value untouched otherwise,
// also for any other selector.
bool Gestalt(const std::string& selector, int64_t& value);

}  // namespace System
