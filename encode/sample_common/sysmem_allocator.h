// Frame allocator over system memory.
#pragma once

#include "encode/sample_common/base_allocator.h"

// Frames in system memory for requests of MFX_MEMTYPE_SYSTEM_MEMORY: NV12,
// YV12, IYUV, P010, YUY2, RGB4, BGR4 and P8. Each frame is one 64-byte aligned
// block; the planes of a frame have a pitch of the width rounded up to 32
// pixels (times the bytes per pixel) and the height rounded up to 32 rows.
// Lock fills the plane pointers and the pitch of an mfxFrameData, Unlock
// clears them; GetHDL is not supported.
class SysMemFrameAllocator : public CBaseFrameAllocator
{
public:
    SysMemFrameAllocator() {}
    ~SysMemFrameAllocator() override;

    // Takes no parameters; pParams is ignored.
    mfxStatus Init(mfxAllocatorParams *pParams) override;

protected:
    bool IsMemoryTypeSupported(mfxU16 nType) const override;
    mfxStatus AllocImpl(const mfxFrameAllocRequest &request, mfxMemId *pMids) override;
    mfxStatus LockImpl(mfxMemId mid, mfxFrameData *pData) override;
    mfxStatus UnlockImpl(mfxMemId mid, mfxFrameData *pData) override;
    mfxStatus GetHDLImpl(mfxMemId mid, mfxHDL *pHandle) override;
    void FreeImpl(mfxMemId mid) override;
};
