// Access to the planes of an NV12 surface: directly, or through the session's
// external frame allocator when the surface carries only a memory id.
#pragma once

#include "platform/mfx/vpp/vpp_kernels.h"

#include <mfxstructures.h>

class CSwSession;

class CSwSurfaceAccess
{
public:
    CSwSurfaceAccess(CSwSession *pSession, mfxFrameSurface1 *pSurface);
    ~CSwSurfaceAccess();
    CSwSurfaceAccess(const CSwSurfaceAccess &) = delete;
    CSwSurfaceAccess &operator=(const CSwSurfaceAccess &) = delete;

    // MFX_ERR_NONE when the planes can be used.
    mfxStatus Status() const { return m_sts; }
    const mfxFrameData &Data() const { return m_Data; }
    // The surface as a kernel picture (its Info's size and crop).
    VPP_PICTURE Picture() const;

private:
    CSwSession *m_pSession;
    mfxFrameSurface1 *m_pSurface;
    mfxFrameData m_Data;
    bool m_bLockedByAllocator;
    mfxStatus m_sts;
};

// The surface's in-use counter, raised and lowered atomically.
void SwHoldSurface(mfxFrameSurface1 *pSurface);
void SwReleaseSurface(mfxFrameSurface1 *pSurface);
