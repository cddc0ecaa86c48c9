#pragma once
// The module globals of ViewConst shared across the installer, and the debug log.
// None has an initialiser: each starts empty, False or without an object.

#include "Random.h"

#include <memory>
#include <string>

namespace ViewConst {

extern std::unique_ptr<Random> gRandom;   // set by the application's Open event
extern std::string gCR;                   // never set: stays ""
extern std::string gLineBreak;            // a line feed from the application's Open event on
extern std::string BrevaltRuntimeFolderPath;
extern bool gDebugConsole;                // never set: the debug log stays off
extern std::string gDebugStr;             // the last message given to DebugConsole
extern bool gPresentTopLeft;              // never set
extern bool gIgnoreTranslocationError;    // True from the application's Open event on

// Appends message as a line to "nerethixrt.log" on the Desktop when gDebugConsole is set;
// always keeps it in gDebugStr. With the switch on, a log that cannot be written throws
// std::runtime_error and leaves gDebugStr unchanged.
void DebugConsole(const std::string& message);

}  // namespace ViewConst
