// Scaling through libswscale, with a small per-thread cache of scalers.
#include "platform/mfx/vpp/vpp_internal.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

// Scalers one thread keeps: the preview composes up to eight streams of two
// picture sizes, a channel's pipeline uses one.
#define VPP_SCALER_CACHE 8

// Narrowest source pitch scaled in place (see VppScaleToScratch).
#define VPP_SCALER_MIN_PITCH 256

typedef struct tagScalerEntry {
    SwsContext *pContext;
    int nSrcW, nSrcH, nDstW, nDstH, nFlags;
    unsigned nLastUse;
} SCALER_ENTRY;

struct tagScalerCache {
    SCALER_ENTRY entry[VPP_SCALER_CACHE] = {};
    unsigned nClock = 0;
    ~tagScalerCache()
    {
        for (SCALER_ENTRY &e : entry)
            sws_freeContext(e.pContext);
    }
};

thread_local tagScalerCache g_scalers;

SwsContext *GetScaler(int nSrcW, int nSrcH, int nDstW, int nDstH, int nFlags)
{
    SCALER_ENTRY *pVictim = &g_scalers.entry[0];
    for (SCALER_ENTRY &e : g_scalers.entry) {
        if (e.pContext && e.nSrcW == nSrcW && e.nSrcH == nSrcH && e.nDstW == nDstW && e.nDstH == nDstH &&
            e.nFlags == nFlags) {
            e.nLastUse = ++g_scalers.nClock;
            return e.pContext;
        }
        if (!e.pContext || (pVictim->pContext && e.nLastUse < pVictim->nLastUse))
            pVictim = &e;
    }
    SwsContext *pContext =
        sws_getContext(nSrcW, nSrcH, AV_PIX_FMT_NV12, nDstW, nDstH, AV_PIX_FMT_NV12, nFlags, nullptr, nullptr, nullptr);
    if (!pContext)
        return nullptr;
    sws_freeContext(pVictim->pContext);
    *pVictim = {pContext, nSrcW, nSrcH, nDstW, nDstH, nFlags, ++g_scalers.nClock};
    return pContext;
}

} // namespace

mfxStatus VppScaleToScratch(const VPP_PICTURE *pSrc, const VPP_PICTURE *pScratch, VPP_SCALE_METHOD eMethod)
{
    const int nFlags = eMethod == VPP_SCALE_BICUBIC ? SWS_BICUBIC : SWS_BILINEAR;
    const int nSrcW = pSrc->nCropW, nSrcH = pSrc->nCropH;
    SwsContext *pContext = GetScaler(nSrcW, nSrcH, pScratch->nCropW, pScratch->nCropH, nFlags);
    if (!pContext)
        return MFX_ERR_MEMORY_ALLOC;
    // The scaler reads a little past the end of a source row (FFmpeg's own
    // pictures have padding there). Inside the picture that is the next row;
    // after the last row of a plane it may be past the caller's buffer. So the
    // last two rows (one chroma row) go to the scaler as a second slice from a
    // padded copy, which leaves at least a chroma row of 256 bytes after the
    // first slice. Narrower pictures are copied whole.
    const int nBodyRows = pSrc->nPitch >= VPP_SCALER_MIN_PITCH ? nSrcH - 2 : 0;
    VPP_PICTURE tail;
    if (!VppScratchPicture(VPP_SCRATCH_TAIL, nSrcW, nSrcH - nBodyRows, &tail))
        return MFX_ERR_MEMORY_ALLOC;
    VppCopyRegion(pSrc, pSrc->nCropX, pSrc->nCropY + nBodyRows, &tail, 0, 0, nSrcW, nSrcH - nBodyRows);
    uint8_t *const dstPlanes[4] = {VppLumaAt(pScratch, pScratch->nCropX, pScratch->nCropY),
                                   VppChromaAt(pScratch, pScratch->nCropX, pScratch->nCropY), nullptr, nullptr};
    const int dstPitches[4] = {pScratch->nPitch, pScratch->nPitch, 0, 0};
    int nRowsOut = 0;
    if (nBodyRows > 0) {
        const uint8_t *const bodyPlanes[4] = {VppLumaAt(pSrc, pSrc->nCropX, pSrc->nCropY),
                                              VppChromaAt(pSrc, pSrc->nCropX, pSrc->nCropY), nullptr, nullptr};
        const int bodyPitches[4] = {pSrc->nPitch, pSrc->nPitch, 0, 0};
        nRowsOut += sws_scale(pContext, bodyPlanes, bodyPitches, 0, nBodyRows, dstPlanes, dstPitches);
    }
    const uint8_t *const tailPlanes[4] = {tail.pY, tail.pUV, nullptr, nullptr};
    const int tailPitches[4] = {tail.nPitch, tail.nPitch, 0, 0};
    nRowsOut += sws_scale(pContext, tailPlanes, tailPitches, nBodyRows, nSrcH - nBodyRows, dstPlanes, dstPitches);
    return nRowsOut == pScratch->nCropH ? MFX_ERR_NONE : MFX_ERR_UNDEFINED_BEHAVIOR;
}

mfxStatus VppScale(const VPP_PICTURE *pSrc, const VPP_PICTURE *pDst, VPP_SCALE_METHOD eMethod)
{
    mfxStatus sts = VppCheckPictures(pSrc, pDst);
    if (sts != MFX_ERR_NONE)
        return sts;
    if (eMethod != VPP_SCALE_BILINEAR && eMethod != VPP_SCALE_BICUBIC)
        return MFX_ERR_UNSUPPORTED;
    if (pSrc->nCropW == pDst->nCropW && pSrc->nCropH == pDst->nCropH)
        return VppCopy(pSrc, pDst);
    // The scaler writes past the end of its rows: it works into padded
    // scratch memory, never straight into a caller's picture.
    VPP_PICTURE scaled;
    if (!VppScratchPicture(VPP_SCRATCH_SCALE, pDst->nCropW, pDst->nCropH, &scaled))
        return MFX_ERR_MEMORY_ALLOC;
    sts = VppScaleToScratch(pSrc, &scaled, eMethod);
    if (sts == MFX_ERR_NONE)
        VppCopyRegion(&scaled, 0, 0, pDst, pDst->nCropX, pDst->nCropY, pDst->nCropW, pDst->nCropH);
    return sts;
}

mfxStatus VppDeinterlaceScale(const VPP_PICTURE *pSrc, VPP_PICSTRUCT eStruct, const VPP_PICTURE *pDst,
                              VPP_SCALE_METHOD eMethod)
{
    mfxStatus sts = VppCheckPictures(pSrc, pDst);
    if (sts != MFX_ERR_NONE)
        return sts;
    if (eStruct == VPP_PICSTRUCT_PROGRESSIVE)
        return VppScale(pSrc, pDst, eMethod);
    const bool bField = eStruct == VPP_PICSTRUCT_FIELD_TOP || eStruct == VPP_PICSTRUCT_FIELD_BOTTOM;
    const int nRows = bField ? pSrc->nCropH * 2 : pSrc->nCropH;
    if (pDst->nCropW == pSrc->nCropW && pDst->nCropH == nRows)
        return VppDeinterlace(pSrc, eStruct, pDst);
    VPP_PICTURE progressive;
    if (!VppScratchPicture(VPP_SCRATCH_DEINTERLACE, pSrc->nCropW, nRows, &progressive))
        return MFX_ERR_MEMORY_ALLOC;
    sts = VppDeinterlace(pSrc, eStruct, &progressive);
    if (sts != MFX_ERR_NONE)
        return sts;
    return VppScale(&progressive, pDst, eMethod);
}
