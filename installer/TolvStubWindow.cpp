#include "TolvStubWindow.h"
