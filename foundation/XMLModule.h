#pragma once
#include <string>

namespace XMLModule {
bool Numeric(const std::string& s);  // NumericDigits, or s is "-"
}  // namespace XMLModule
