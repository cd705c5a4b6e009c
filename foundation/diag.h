// Diagnostics of the diagnostic configuration.
//
// One build switch (KORVANE_DIAGNOSTIC) selects the configuration for the whole
// program. In the release configuration the Qt debug and warning lines are
// compiled out by Qt itself (QT_NO_DEBUG_OUTPUT, QT_NO_WARNING_OUTPUT) and the
// printf-style lines below expand to nothing.
#pragma once

#include <cstdio>

#ifdef KORVANE_DIAGNOSTIC
#define DIAG_PRINTF(...) std::printf(__VA_ARGS__)
#define DIAG_FPRINTF(stream, ...) std::fprintf(stream, __VA_ARGS__)
#define DIAG_ENABLED 1
#else
#define DIAG_PRINTF(...) ((void)0)
#define DIAG_FPRINTF(stream, ...) ((void)0)
#define DIAG_ENABLED 0
#endif
