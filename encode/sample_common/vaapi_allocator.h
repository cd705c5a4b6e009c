// Frame allocator over VA-API surfaces (video memory).
#pragma once

#include "encode/sample_common/base_allocator.h"
#include "encode/sample_common/sysmem_allocator.h"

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
//
// Given the software runtime's stand-in display (MfxSoftwareVaDisplay), the
// allocator takes the same requests but serves them from system memory as
// SysMemFrameAllocator does: Lock gives the frame's planes, which the runtime
// reads and writes through this Lock, and GetHDL gives the frame's memory id,
// stable for the frame's life. A new Init that switches between the stand-in
// and a real display first frees every outstanding frame.
class vaapiFrameAllocator : public CBaseFrameAllocator
{
public:
    vaapiFrameAllocator() : m_dpy(nullptr), m_bSystemMemory(false) {}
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
    // The system-memory frames behind the stand-in display.
    class CSystemFrames : public SysMemFrameAllocator
    {
    public:
        using SysMemFrameAllocator::AllocImpl;
        using SysMemFrameAllocator::FreeImpl;
        using SysMemFrameAllocator::LockImpl;
        using SysMemFrameAllocator::UnlockImpl;
    };

    VADisplay m_dpy;
    bool m_bSystemMemory; // m_dpy is the software runtime's stand-in
    CSystemFrames m_SystemFrames;
};
