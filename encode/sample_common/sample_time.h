// Monotonic timer and 16-bit atomic counters.
#pragma once

#include <mfxdefs.h>

typedef mfxI64 msdk_tick;

// A monotonic tick count (microseconds since an arbitrary start; never goes
// back when the wall clock is set).
msdk_tick msdk_time_get_tick();

// Ticks per second: 1000000.
msdk_tick msdk_time_get_frequency();

// Atomic increment and decrement of a 16-bit counter; they return the new
// value. The counter wraps like any mfxU16.
mfxU16 msdk_atomic_inc16(volatile mfxU16 *pVariable);
mfxU16 msdk_atomic_dec16(volatile mfxU16 *pVariable);
