// Free-surface search over a surface pool.
#pragma once

#include "encode/sample_common/sample_defs.h"

#include <mfxstructures.h>

// Index of the first surface whose Data.Locked is 0; MSDK_INVALID_SURF_IDX
// when all are locked or the pool is null or empty.
mfxU16 GetFreeSurfaceIndex(const mfxFrameSurface1 *pSurfacesPool, mfxU16 nPoolSize);

// As GetFreeSurfaceIndex, but while every surface is locked it polls every
// MSDK_SURFACE_POLL_INTERVAL ms for up to nWaitMs milliseconds (the media
// runtime releases surfaces from its own threads).
mfxU16 GetFreeSurface(const mfxFrameSurface1 *pSurfacesPool, mfxU16 nPoolSize,
                      mfxU32 nWaitMs = MSDK_SURFACE_WAIT_INTERVAL);

// Marks every surface of the pool unlocked (after a GPU hang, when the runtime
// will not release them any more). Nothing for a null pool.
void FreeSurfacePool(mfxFrameSurface1 *pSurfacesPool, mfxU16 nPoolSize);
