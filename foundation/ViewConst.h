#pragma once
// The ViewConst module: one header per theme, gathered here.

#include "ViewConstGlobals.h"
#include "ViewConstPaths.h"
#include "ViewConstFiles.h"
#include "ViewConstScrambler.h"
#include "ViewConstShell.h"
#include "ViewConstText.h"
#include "ViewConstMessageBox.h"
#include "ViewConstPixels.h"
#include "ViewConstApplicationPath.h"
