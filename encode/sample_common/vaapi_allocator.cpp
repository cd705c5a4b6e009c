#include "encode/sample_common/vaapi_allocator.h"

#include "platform/mfx/mfx_backend.h"

#include <new>

namespace {

// One frame: a VA surface, or a coded buffer for P8.
typedef struct tagVaapiFrame {
    VASurfaceID nSurface; // first member: GetHDL hands out its address
    VABufferID nCodedBuffer;
    // Selects which of nSurface or nCodedBuffer is live; the other stays at its invalid id.
    bool bCoded;
    mfxU32 nFourCC;
    // Valid only while bMapped is set and bCoded is clear; a new image is derived on each lock.
    VAImage image;
    // Set by a successful lock and cleared by unlock, so a second lock is refused and extra
    // unlocks do nothing.
    bool bMapped;
} VAAPI_FRAME, *PVAAPI_FRAME;

typedef struct tagVaapiFormat {
    mfxU32 nFourCC;
    unsigned int nVaFourCC;
    unsigned int nRtFormat;
} VAAPI_FORMAT;

// P8 has no row here: AllocImpl treats it as a coded buffer and not as a surface.
const VAAPI_FORMAT g_vaapiFormats[] = {
    {MFX_FOURCC_NV12, VA_FOURCC_NV12, VA_RT_FORMAT_YUV420},
    {MFX_FOURCC_P010, VA_FOURCC_P010, VA_RT_FORMAT_YUV420_10},
    {MFX_FOURCC_YUY2, VA_FOURCC_YUY2, VA_RT_FORMAT_YUV422},
    {MFX_FOURCC_RGB4, VA_FOURCC_ARGB, VA_RT_FORMAT_RGB32},
    {MFX_FOURCC_BGR4, VA_FOURCC_ABGR, VA_RT_FORMAT_RGB32},
};

// VA failures are folded into the few Media SDK statuses callers act on; anything not listed
// becomes MFX_ERR_UNKNOWN.
mfxStatus VaToMfx(VAStatus vaSts)
{
    switch (vaSts) {
    case VA_STATUS_SUCCESS:
        return MFX_ERR_NONE;
    case VA_STATUS_ERROR_ALLOCATION_FAILED:
        return MFX_ERR_MEMORY_ALLOC;
    case VA_STATUS_ERROR_INVALID_DISPLAY:
    case VA_STATUS_ERROR_INVALID_SURFACE:
    case VA_STATUS_ERROR_INVALID_BUFFER:
    case VA_STATUS_ERROR_INVALID_IMAGE:
        return MFX_ERR_INVALID_HANDLE;
    case VA_STATUS_ERROR_UNSUPPORTED_RT_FORMAT:
    case VA_STATUS_ERROR_UNSUPPORTED_BUFFERTYPE:
        return MFX_ERR_UNSUPPORTED;
    default:
        return MFX_ERR_UNKNOWN;
    }
}

} // namespace

vaapiFrameAllocator::~vaapiFrameAllocator()
{
    FreeAll();
}

mfxStatus vaapiFrameAllocator::Init(mfxAllocatorParams *pParams)
{
    // The cast yields null for parameters of any other type, and that is reported as not
    // initialised.
    const vaapiAllocatorParams *pVaParams = dynamic_cast<vaapiAllocatorParams *>(pParams);
    if (!pVaParams || !pVaParams->m_dpy)
        return MFX_ERR_NOT_INITIALIZED;
    if (pVaParams->m_export_mode != vaapiAllocatorParams::DONOT_EXPORT || pVaParams->m_exporter)
        return MFX_ERR_UNSUPPORTED;
    const bool bSystemMemory = pVaParams->m_dpy == MfxSoftwareVaDisplay();
    // Frames of one kind are never released as the other.
    if (bSystemMemory != m_bSystemMemory)
        FreeAll();
    m_dpy = pVaParams->m_dpy;
    m_bSystemMemory = bSystemMemory;
    m_bInitialised = true;
    return MFX_ERR_NONE;
}

bool vaapiFrameAllocator::IsMemoryTypeSupported(mfxU16 nType) const
{
    // Any request carrying either video-memory target bit is accepted, in both modes.
    return (nType & (MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET | MFX_MEMTYPE_VIDEO_MEMORY_PROCESSOR_TARGET)) != 0;
}

mfxStatus vaapiFrameAllocator::AllocImpl(const mfxFrameAllocRequest &request, mfxMemId *pMids)
{
    if (m_bSystemMemory)
        return m_SystemFrames.AllocImpl(request, pMids);
    const mfxU32 nFourCC = request.Info.FourCC;
    const VAAPI_FORMAT *pFormat = nullptr;
    for (const VAAPI_FORMAT &format : g_vaapiFormats)
        if (format.nFourCC == nFourCC)
            pFormat = &format;
    if (!pFormat && nFourCC != MFX_FOURCC_P8)
        return MFX_ERR_UNSUPPORTED;
    mfxStatus sts = MFX_ERR_NONE;
    mfxU16 nMade = 0;
    for (; nMade < request.NumFrameSuggested && sts == MFX_ERR_NONE; ++nMade) {
        PVAAPI_FRAME pFrame = new (std::nothrow) VAAPI_FRAME();
        if (!pFrame) {
            sts = MFX_ERR_MEMORY_ALLOC;
            break;
        }
        pFrame->nSurface = VA_INVALID_SURFACE;
        pFrame->nCodedBuffer = VA_INVALID_ID;
        pFrame->nFourCC = nFourCC;
        VAStatus vaSts;
        if (!pFormat) {
            // The encoder's coded buffer: one byte per pixel is ample.
            pFrame->bCoded = true;
            // One byte per pixel of the frame: 1920x1080 gives a 2073600-byte buffer. AllocId is
            // passed as the VA context of the buffer.
            const unsigned int nSize = static_cast<unsigned int>(request.Info.Width) * request.Info.Height;
            vaSts = vaCreateBuffer(m_dpy, static_cast<VAContextID>(request.AllocId), VAEncCodedBufferType, nSize, 1,
                                   nullptr, &pFrame->nCodedBuffer);
        } else {
            // The pixel-format attribute asks the driver for exactly the VA FourCC of the table
            // row, not just the render-target format.
            VASurfaceAttrib attrib = {};
            attrib.type = VASurfaceAttribPixelFormat;
            attrib.flags = VA_SURFACE_ATTRIB_SETTABLE;
            attrib.value.type = VAGenericValueTypeInteger;
            attrib.value.value.i = static_cast<int>(pFormat->nVaFourCC);
            vaSts = vaCreateSurfaces(m_dpy, pFormat->nRtFormat, request.Info.Width, request.Info.Height,
                                     &pFrame->nSurface, 1, &attrib, 1);
        }
        // The frame record is deleted before its id reaches pMids, so only the records already
        // stored remain for the cleanup below.
        sts = VaToMfx(vaSts);
        if (sts != MFX_ERR_NONE) {
            delete pFrame;
            break;
        }
        pMids[nMade] = pFrame;
    }
    if (sts != MFX_ERR_NONE) {
        for (mfxU16 n = 0; n < request.NumFrameSuggested; ++n)
            FreeImpl(pMids[n]);
    }
    return sts;
}

mfxStatus vaapiFrameAllocator::LockImpl(mfxMemId mid, mfxFrameData *pData)
{
    if (m_bSystemMemory)
        return m_SystemFrames.LockImpl(mid, pData);
    VAAPI_FRAME &frame = *static_cast<PVAAPI_FRAME>(mid);
    // Frames allow one lock at a time; a second lock before unlock fails and leaves the first
    // mapping intact.
    if (frame.bMapped)
        return MFX_ERR_LOCK_MEMORY;
    if (frame.bCoded) {
        VACodedBufferSegment *pSegment = nullptr;
        // For a coded buffer the mapping is a VACodedBufferSegment; only its data pointer is
        // handed out, as Y.
        const mfxStatus sts = VaToMfx(vaMapBuffer(m_dpy, frame.nCodedBuffer, reinterpret_cast<void **>(&pSegment)));
        if (sts != MFX_ERR_NONE)
            return sts;
        frame.bMapped = true;
        ClearFramePlanes(pData);
        pData->Y = static_cast<mfxU8 *>(pSegment->buf);
        return MFX_ERR_NONE;
    }
    mfxStatus sts = VaToMfx(vaDeriveImage(m_dpy, frame.nSurface, &frame.image));
    if (sts != MFX_ERR_NONE)
        return sts;
    mfxU8 *pBase = nullptr;
    sts = VaToMfx(vaMapBuffer(m_dpy, frame.image.buf, reinterpret_cast<void **>(&pBase)));
    if (sts != MFX_ERR_NONE) {
        // The derived image would otherwise outlive the failed lock, since bMapped stays clear and
        // Unlock would skip it.
        vaDestroyImage(m_dpy, frame.image.image_id);
        return sts;
    }
    frame.bMapped = true;
    const VAImage &image = frame.image;
    // The image's own offsets and pitch are used, because the driver's layout need not match the
    // requested width.
    SetFramePlanes(frame.nFourCC, pBase + image.offsets[0], pBase + image.offsets[1], 0, image.pitches[0], pData);
    return MFX_ERR_NONE;
}

mfxStatus vaapiFrameAllocator::UnlockImpl(mfxMemId mid, mfxFrameData *pData)
{
    if (m_bSystemMemory)
        return m_SystemFrames.UnlockImpl(mid, pData);
    VAAPI_FRAME &frame = *static_cast<PVAAPI_FRAME>(mid);
    // This early return makes repeated unlocks harmless and lets FreeImpl unlock without checking
    // first.
    if (!frame.bMapped)
        return MFX_ERR_NONE;
    if (frame.bCoded) {
        vaUnmapBuffer(m_dpy, frame.nCodedBuffer);
    } else {
        vaUnmapBuffer(m_dpy, frame.image.buf);
        // The image was derived by this lock, so it is destroyed here and derived again on the
        // next one.
        vaDestroyImage(m_dpy, frame.image.image_id);
    }
    frame.bMapped = false;
    if (pData)
        ClearFramePlanes(pData);
    return MFX_ERR_NONE;
}

mfxStatus vaapiFrameAllocator::GetHDLImpl(mfxMemId mid, mfxHDL *pHandle)
{
    if (m_bSystemMemory) {
        *pHandle = mid;
        return MFX_ERR_NONE;
    }
    PVAAPI_FRAME pFrame = static_cast<PVAAPI_FRAME>(mid);
    if (pFrame->bCoded) {
        *pHandle = &pFrame->nCodedBuffer;
        return MFX_ERR_NONE;
    }
    *pHandle = &pFrame->nSurface;
    return MFX_ERR_NONE;
}

void vaapiFrameAllocator::FreeImpl(mfxMemId mid)
{
    if (m_bSystemMemory) {
        m_SystemFrames.FreeImpl(mid);
        return;
    }
    PVAAPI_FRAME pFrame = static_cast<PVAAPI_FRAME>(mid);
    if (!pFrame)
        return;
    // A frame still mapped by a lock is unmapped before its surface or buffer is destroyed; the
    // null pData only skips the plane clearing.
    UnlockImpl(pFrame, nullptr);
    if (pFrame->bCoded)
        vaDestroyBuffer(m_dpy, pFrame->nCodedBuffer);
    else
        vaDestroySurfaces(m_dpy, &pFrame->nSurface, 1);
    delete pFrame;
}
