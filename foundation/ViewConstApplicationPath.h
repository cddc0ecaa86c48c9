#pragma once
// The folder that holds the running application bundle.

#include <string>

namespace ViewConst {

// The folder holding the running bundle, ending in "/": the executable's path cut at its last
// "/Contents" (the executable's own folder when there is none). A translocated folder, while
// gIgnoreTranslocationError is False, brings up the translocation repair instead, which quits the
// application; "" then.
std::string GetApplicationPath();

}  // namespace ViewConst
