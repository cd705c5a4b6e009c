// The process-wide globals, for the window and its tests; they live in the
// foundation so that every part below the window may use them too.
#pragma once

#include "foundation/globals.h"
