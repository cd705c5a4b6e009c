/*
 * Finds an unlocked frame surface in a caller's pool, either at once or by polling until a time
 * limit, and can force a whole pool back to unlocked. A surface counts as free only while its
 * Data.Locked counter reads 0. That counter is written by the media runtime's threads, so every
 * read here is an acquire load. FreeSurfacePool writes it with release stores, so the two sides
 * see each other's writes.
 */
#include "encode/sample_common/sample_surface.h"
#include "encode/sample_common/sample_time.h"

#include <unistd.h>

namespace {

// Locked is changed by the runtime's threads.
mfxU16 LockedOf(const mfxFrameSurface1 &surface)
{
    // The acquire pairs with the release store in FreeSurfacePool and with the runtime's own
    // updates, so the surface's data is visible once 0 is read.
    return __atomic_load_n(&surface.Data.Locked, __ATOMIC_ACQUIRE);
}

} // namespace

mfxU16 GetFreeSurfaceIndex(const mfxFrameSurface1 *pSurfacesPool, mfxU16 nPoolSize)
{
    if (!pSurfacesPool)
        return MSDK_INVALID_SURF_IDX;
    // nPoolSize is at most 0xFFFF, so no index found equals "none".
    for (mfxU16 i = 0; i < nPoolSize; ++i)
        if (LockedOf(pSurfacesPool[i]) == 0)
            return i;
    return MSDK_INVALID_SURF_IDX;
}

mfxU16 GetFreeSurface(const mfxFrameSurface1 *pSurfacesPool, mfxU16 nPoolSize, mfxU32 nWaitMs)
{
    const msdk_tick nStart = msdk_time_get_tick();
    // The limit is converted from milliseconds to ticks: with 1000000 ticks per second, nWaitMs 20
    // gives 20 * 1000 = 20000 ticks.
    const msdk_tick nLimit = static_cast<msdk_tick>(nWaitMs) * (msdk_time_get_frequency() / 1000);
    for (;;) {
        const mfxU16 nIndex = GetFreeSurfaceIndex(pSurfacesPool, nPoolSize);
        // A null or empty pool can never gain a free surface, so it returns at once instead of
        // sleeping out the whole wait.
        if (nIndex != MSDK_INVALID_SURF_IDX || !pSurfacesPool || nPoolSize == 0)
            return nIndex;
        if (msdk_time_get_tick() - nStart >= nLimit)
            return MSDK_INVALID_SURF_IDX;
        // The interval is in milliseconds and usleep takes microseconds, hence the factor of 1000.
        usleep(MSDK_SURFACE_POLL_INTERVAL * 1000);
    }
}

void FreeSurfacePool(mfxFrameSurface1 *pSurfacesPool, mfxU16 nPoolSize)
{
    if (!pSurfacesPool)
        return;
    for (mfxU16 i = 0; i < nPoolSize; ++i)
        __atomic_store_n(&pSurfacesPool[i].Data.Locked, mfxU16(0), __ATOMIC_RELEASE);
}
