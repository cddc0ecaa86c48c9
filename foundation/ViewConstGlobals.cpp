/*
 * Defines the ViewConst globals and DebugConsole, which appends a message to the Desktop log while
 * gDebugConsole is set and then records it in gDebugStr.
 */
#include "ViewConstGlobals.h"

#include "SpecialFolder.h"
#include "Streams.h"

#include <stdexcept>

namespace ViewConst {

std::unique_ptr<Random> gRandom;
std::string gCR;
std::string gLineBreak;
std::string BrevaltRuntimeFolderPath;
bool gDebugConsole = false;
std::string gDebugStr;
bool gPresentTopLeft = false;
bool gIgnoreTranslocationError = false;

void DebugConsole(const std::string& message) {
  if (gDebugConsole) {
    auto stream = SpecialFolder::Desktop().Child("nerethixrt.log").AppendToTextFile();
    if (!stream || !stream->WriteLine(message) || !stream->Close())
      throw std::runtime_error("cannot write the debug log nerethixrt.log");
  }
  // Reached only after a successful write or with logging off.
  gDebugStr = message;
}

}  // namespace ViewConst
