// Frame allocator over VA-API surfaces (video memory).
#pragma once

#include "encode/sample_common/base_allocator.h"

#include <va/va.h>

// Parameters of vaapiFrameAllocator::Init: the VA display of the device.
// Exporting surfaces to other APIs is not supported: the export mode stays
// DONOT_EXPORT and the exporter null.
struct vaapiAllocatorParams : mfxAllocatorParams {
    enum { DONOT_EXPORT = 0 };
    VADisplay m_dpy = nullptr;
    mfxU32 m_export_mode = DONOT_EXPORT;
    void *m_exporter = nullptr;
};

// Frames as VA surfaces for video-memory requests (decoder or processor
// targets): NV12, P010, YUY2, RGB4 and BGR4, and P8 as the encoder's coded
// buffers. GetHDL gives the address of the frame's VASurfaceID; Lock maps the
// surface into system memory, Unlock unmaps it.
class vaapiFrameAllocator : public CBaseFrameAllocator
{
public:
    vaapiFrameAllocator() : m_dpy(nullptr) {}
    ~vaapiFrameAllocator() override;

    // pParams must be a vaapiAllocatorParams with a display.
    mfxStatus Init(mfxAllocatorParams *pParams) override;

protected:
    bool IsMemoryTypeSupported(mfxU16 nType) const override;
    mfxStatus AllocImpl(const mfxFrameAllocRequest &request, mfxMemId *pMids) override;
    mfxStatus LockImpl(mfxMemId mid, mfxFrameData *pData) override;
    mfxStatus UnlockImpl(mfxMemId mid, mfxFrameData *pData) override;
    mfxStatus GetHDLImpl(mfxMemId mid, mfxHDL *pHandle) override;
    void FreeImpl(mfxMemId mid) override;

private:
    VADisplay m_dpy;
};
