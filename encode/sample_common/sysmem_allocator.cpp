/*
 * Serves frame requests from heap memory for the base allocator's Impl hooks. AllocImpl sizes each
 * frame from its FourCC's layout and the 32-aligned width and height, and stores a SYSMEM_FRAME
 * per memory id. LockImpl turns the stored pitch and height into plane pointers through
 * SetFramePlanes. FreeImpl releases the buffer and then the record.
 */
#include "encode/sample_common/sysmem_allocator.h"

#include <cstdlib>
#include <new>

namespace {

// One frame: its memory and layout.
typedef struct tagSysMemFrame {
    mfxU32 nFourCC;
    // Already multiplied by the bytes per pixel, so it is a byte count and not a pixel count.
    mfxU32 nPitch;  // bytes per row of the first plane
    mfxU32 nHeight; // rows of the first plane (aligned)
    mfxU8 *pBuffer;
} SYSMEM_FRAME, *PSYSMEM_FRAME;

// Rounds up to a multiple of 32: 1080 gives 1088, and 1920 stays 1920.
inline mfxU32 Align32(mfxU32 n)
{
    return (n + 31) & ~31u;
}

// Bytes per pixel of the first plane's rows and the frame size relative to
// pitch x height (in halves), by FourCC; false when not supported.
bool FrameLayout(mfxU32 nFourCC, mfxU32 *pBytesPerPixel, mfxU32 *pHalves)
{
    // Halves express the frame size over one plane: NV12 is 3/2 of the luma plane, while YUY2 and
    // RGB4 have one packed plane, 2/2.
    switch (nFourCC) {
    case MFX_FOURCC_NV12:
    case MFX_FOURCC_YV12:
    case MFX_FOURCC_IYUV:
        *pBytesPerPixel = 1;
        *pHalves = 3;
        return true;
    case MFX_FOURCC_P010:
        *pBytesPerPixel = 2;
        *pHalves = 3;
        return true;
    case MFX_FOURCC_YUY2:
        *pBytesPerPixel = 2;
        *pHalves = 2;
        return true;
    case MFX_FOURCC_RGB4:
    case MFX_FOURCC_BGR4:
        *pBytesPerPixel = 4;
        *pHalves = 2;
        return true;
    case MFX_FOURCC_P8:
        *pBytesPerPixel = 1;
        *pHalves = 2;
        return true;
    default:
        return false;
    }
}

} // namespace

SysMemFrameAllocator::~SysMemFrameAllocator()
{
    // Calling this here, not in the base destructor, keeps this class's FreeImpl reachable; a
    // virtual call made from a base destructor no longer reaches the derived override.
    FreeAll();
}

mfxStatus SysMemFrameAllocator::Init(mfxAllocatorParams *)
{
    // No state is needed beyond the initialised flag; every frame carries its own layout.
    m_bInitialised = true;
    return MFX_ERR_NONE;
}

bool SysMemFrameAllocator::IsMemoryTypeSupported(mfxU16 nType) const
{
    return (nType & MFX_MEMTYPE_SYSTEM_MEMORY) != 0;
}

mfxStatus SysMemFrameAllocator::AllocImpl(const mfxFrameAllocRequest &request, mfxMemId *pMids)
{
    mfxU32 nBytesPerPixel = 0, nHalves = 0;
    if (!FrameLayout(request.Info.FourCC, &nBytesPerPixel, &nHalves))
        return MFX_ERR_UNSUPPORTED;
    const mfxU32 nPitch = Align32(request.Info.Width) * nBytesPerPixel;
    const mfxU32 nHeight = Align32(request.Info.Height);
    // The size is rounded up to 64 because aligned_alloc expects a multiple of the alignment.
    // Example for NV12 1920x1080: 1920 * 1088 * 3 / 2 = 3133440, already a multiple of 64.
    const size_t nSize = ((static_cast<size_t>(nPitch) * nHeight * nHalves / 2) + 63) & ~static_cast<size_t>(63);
    for (mfxU16 i = 0; i < request.NumFrameSuggested; ++i) {
        // nothrow turns an allocation failure into the same MFX_ERR_MEMORY_ALLOC path as a failed
        // buffer.
        PSYSMEM_FRAME pFrame = new (std::nothrow) SYSMEM_FRAME{request.Info.FourCC, nPitch, nHeight, nullptr};
        if (pFrame)
            pFrame->pBuffer = static_cast<mfxU8 *>(std::aligned_alloc(64, nSize));
        if (!pFrame || !pFrame->pBuffer) {
            // pFrame may be null here, and deleting null does nothing. The frames already made are
            // freed so a failed request leaves none behind.
            delete pFrame;
            for (mfxU16 n = 0; n < i; ++n)
                FreeImpl(pMids[n]);
            return MFX_ERR_MEMORY_ALLOC;
        }
        pMids[i] = pFrame;
    }
    return MFX_ERR_NONE;
}

mfxStatus SysMemFrameAllocator::LockImpl(mfxMemId mid, mfxFrameData *pData)
{
    const SYSMEM_FRAME &frame = *static_cast<PSYSMEM_FRAME>(mid);
    const size_t nPlane = static_cast<size_t>(frame.nPitch) * frame.nHeight;
    // The second plane region starts right after the first plane, pitch times aligned height bytes
    // into the block.
    SetFramePlanes(frame.nFourCC, frame.pBuffer, frame.pBuffer + nPlane, nPlane / 4, frame.nPitch, pData);
    return MFX_ERR_NONE;
}

mfxStatus SysMemFrameAllocator::UnlockImpl(mfxMemId, mfxFrameData *pData)
{
    // Unlock has no mapping to undo; it only clears what Lock filled in.
    if (pData)
        ClearFramePlanes(pData);
    return MFX_ERR_NONE;
}

mfxStatus SysMemFrameAllocator::GetHDLImpl(mfxMemId, mfxHDL *)
{
    return MFX_ERR_UNSUPPORTED;
}

void SysMemFrameAllocator::FreeImpl(mfxMemId mid)
{
    PSYSMEM_FRAME pFrame = static_cast<PSYSMEM_FRAME>(mid);
    if (!pFrame)
        return;
    // The buffer came from aligned_alloc, so it goes back through free and not delete.
    std::free(pFrame->pBuffer);
    delete pFrame;
}
