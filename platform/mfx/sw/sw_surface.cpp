/*
 * CSwSurfaceAccess is a scoped accessor to a surface's planes. Its constructor uses the surface's
 * own plane pointers when both Y and UV are set, and otherwise locks the surface through the
 * session's external allocator; the destructor unlocks only when the constructor locked. Callers
 * check Status() before using Data() or Picture(). The two free functions raise and lower
 * Data.Locked atomically.
 */
#include "platform/mfx/sw/sw_surface.h"

#include "platform/mfx/sw/sw_session.h"

CSwSurfaceAccess::CSwSurfaceAccess(CSwSession *pSession, mfxFrameSurface1 *pSurface)
    : m_pSession(pSession), m_pSurface(pSurface), m_Data(), m_bLockedByAllocator(false), m_sts(MFX_ERR_NONE)
{
    if (!pSurface) {
        m_sts = MFX_ERR_NULL_PTR;
        return;
    }
    m_Data = pSurface->Data;
    if (m_Data.Y && m_Data.UV)
        return;
    // A surface without plane pointers needs an external allocator with a Lock callback; otherwise
    // the access fails with MFX_ERR_NULL_PTR.
    if (!pSession->m_bExternalAllocator || !pSession->m_Allocator.Lock) {
        m_sts = MFX_ERR_NULL_PTR;
        return;
    }
    m_sts = pSession->m_Allocator.Lock(pSession->m_Allocator.pthis, m_Data.MemId, &m_Data);
    // A successful lock that leaves either plane null is turned into a lock failure.
    if (m_sts == MFX_ERR_NONE && (!m_Data.Y || !m_Data.UV))
        m_sts = MFX_ERR_LOCK_MEMORY;
    // An unlock is owed when the lock succeeded, or when the lock set Y even though the access
    // failed.
    m_bLockedByAllocator = m_sts == MFX_ERR_NONE || m_Data.Y;
}

CSwSurfaceAccess::~CSwSurfaceAccess()
{
    if (m_bLockedByAllocator && m_pSession->m_Allocator.Unlock)
        m_pSession->m_Allocator.Unlock(m_pSession->m_Allocator.pthis, m_Data.MemId, &m_Data);
}

VPP_PICTURE CSwSurfaceAccess::Picture() const
{
    const mfxFrameInfo &info = m_pSurface->Info;
    VPP_PICTURE pic;
    pic.pY = m_Data.Y;
    pic.pUV = m_Data.UV;
    // The pitch is rebuilt from its two 16-bit halves: PitchHigh 1 and PitchLow 0 give 65536.
    pic.nPitch = static_cast<int>((static_cast<mfxU32>(m_Data.PitchHigh) << 16) | m_Data.PitchLow);
    pic.nWidth = info.Width;
    pic.nHeight = info.Height;
    pic.nCropX = info.CropX;
    pic.nCropY = info.CropY;
    // A crop size of 0 means the whole width or height.
    pic.nCropW = info.CropW ? info.CropW : info.Width;
    pic.nCropH = info.CropH ? info.CropH : info.Height;
    return pic;
}

void SwHoldSurface(mfxFrameSurface1 *pSurface)
{
    if (pSurface)
        __atomic_add_fetch(&pSurface->Data.Locked, 1, __ATOMIC_SEQ_CST);
}

void SwReleaseSurface(mfxFrameSurface1 *pSurface)
{
    // A counter that reads 0 is left at 0 rather than lowered.
    if (pSurface && __atomic_load_n(&pSurface->Data.Locked, __ATOMIC_SEQ_CST) > 0)
        __atomic_sub_fetch(&pSurface->Data.Locked, 1, __ATOMIC_SEQ_CST);
}
