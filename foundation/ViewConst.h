#pragma once
// The ViewConst module: one header per theme, gathered here.

#include "ViewConstGlobals.h"
