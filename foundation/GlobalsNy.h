#pragma once
// The GlobalsNy module: one header per theme, gathered here.

#include "GlobalsNyPaths.h"
