#pragma once
// Caption n of the publisher's list through CustomLabel: an entry the list lacks counts as none.

#include "TolvStubWindow.h"

#include <cstdint>
#include <string>

inline std::string EngineCaption(const TolvStubWindow& window, int64_t n, const std::string& builtIn) {
  const bool listed = n >= 0 && static_cast<size_t>(n) < window.fLabels.size();
  return window.CustomLabel(builtIn, listed ? window.fLabels[static_cast<size_t>(n)] : "");
}
