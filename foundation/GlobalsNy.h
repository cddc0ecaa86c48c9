#pragma once
// The GlobalsNy module: one header per theme, gathered here.

#include "GlobalsNyMessages.h"
#include "GlobalsNyPaths.h"
