#pragma once
// Routines of the start-up work that the engine calls before their code has landed. Each
// declaration matches the routine's documented form; when its header arrives, include that instead.

#include <string>

namespace ViewConst {
// The folder that holds the running bundle, ending in "/" (the executable's path cut at its last
// "/Contents").
std::string GetApplicationPath();
}  // namespace ViewConst
