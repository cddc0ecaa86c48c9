/*
 * Accepts a string as numeric when NumericDigits does or it is a lone "-".
 */
#include "XMLModule.h"

#include "ViewConstText.h"

namespace XMLModule {
bool Numeric(const std::string& s) { return ViewConst::NumericDigits(s) || s == "-"; }
}  // namespace XMLModule
