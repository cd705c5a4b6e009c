/*
 * Gives a microsecond monotonic clock and 16-bit atomic counters with acquire-release ordering.
 */
#include "encode/sample_common/sample_time.h"

#include <ctime>

msdk_tick msdk_time_get_tick()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole seconds become microseconds and the nanoseconds are truncated to microseconds: 2 s and
    // 1500 ns give 2000001.
    return static_cast<msdk_tick>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

msdk_tick msdk_time_get_frequency()
{
    return 1000000;
}

mfxU16 msdk_atomic_inc16(volatile mfxU16 *pVariable)
{
    return __atomic_add_fetch(pVariable, 1, __ATOMIC_ACQ_REL);
}

mfxU16 msdk_atomic_dec16(volatile mfxU16 *pVariable)
{
    return __atomic_sub_fetch(pVariable, 1, __ATOMIC_ACQ_REL);
}
