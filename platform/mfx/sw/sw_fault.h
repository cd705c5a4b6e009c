// Fault injection and call trace inside the software runtime (public side in
// platform/mfx/mfx_fault.h).
#pragma once

#include <mfxdefs.h>

#include <cstdint>

// The status to inject for this call of the function, or MFX_ERR_NONE.
mfxStatus SwFaultCheck(const char *pszFunction);

// The wait of the slow start (KORVANE_MFX_SLOW_START, mfx_fault.h) for an
// EncodeFrameAsync nSinceFirstUs after its session's first one, in
// milliseconds; 0 when there is none.
unsigned SwSlowStartMs(uint64_t nSinceFirstUs);

// Whether the trace is on (cheap test before formatting a line).
bool SwTraceEnabled();

// Appends one line: the function, the formatted key parameters, the status.
void SwTrace(const char *pszFunction, mfxStatus sts, const char *pszFormat, ...)
    __attribute__((format(printf, 3, 4)));
