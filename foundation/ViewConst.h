#pragma once
// The ViewConst module: one header per theme, gathered here.

#include "ViewConstGlobals.h"
#include "ViewConstPaths.h"
#include "ViewConstScrambler.h"
#include "ViewConstText.h"
#include "ViewConstMessageBox.h"
#include "ViewConstPixels.h"
