// Picture checks, views, copies and fills.
#include "platform/mfx/vpp/vpp_internal.h"

#include <mfxstructures.h>

#include <cstdlib>
#include <cstring>

mfxStatus VppCheckPicture(const VPP_PICTURE *pPicture)
{
    if (!pPicture || !pPicture->pY || !pPicture->pUV)
        return MFX_ERR_NULL_PTR;
    const VPP_PICTURE &p = *pPicture;
    if (p.nWidth <= 0 || p.nHeight <= 0 || (p.nWidth | p.nHeight) & 1 || p.nPitch < p.nWidth)
        return MFX_ERR_INVALID_VIDEO_PARAM;
    if (p.nCropX < 0 || p.nCropY < 0 || p.nCropW <= 0 || p.nCropH <= 0 ||
        (p.nCropX | p.nCropY | p.nCropW | p.nCropH) & 1)
        return MFX_ERR_INVALID_VIDEO_PARAM;
    // Subtracting from the allocated size instead of adding crop offset and size keeps the test
    // free of int overflow. With Width 1920, CropX 1800 and CropW 200, 200 > 120 fails.
    if (p.nCropW > p.nWidth - p.nCropX || p.nCropH > p.nHeight - p.nCropY)
        return MFX_ERR_INVALID_VIDEO_PARAM;
    return MFX_ERR_NONE;
}

// The source's error wins; the destination is checked only when the source is valid.
mfxStatus VppCheckPictures(const VPP_PICTURE *pSrc, const VPP_PICTURE *pDst)
{
    const mfxStatus sts = VppCheckPicture(pSrc);
    return sts != MFX_ERR_NONE ? sts : VppCheckPicture(pDst);
}

VPP_PICSTRUCT VppPicStructFromMfx(uint16_t nMfxPicStruct)
{
    const bool bSingle = (nMfxPicStruct & MFX_PICSTRUCT_FIELD_SINGLE) != 0;
    // TFF is tested before BFF, so a value carrying both gives a TFF structure; FIELD_SINGLE
    // without either parity bit falls through to progressive.
    if (nMfxPicStruct & MFX_PICSTRUCT_FIELD_TFF)
        return bSingle ? VPP_PICSTRUCT_FIELD_TOP : VPP_PICSTRUCT_FRAME_TFF;
    if (nMfxPicStruct & MFX_PICSTRUCT_FIELD_BFF)
        return bSingle ? VPP_PICSTRUCT_FIELD_BOTTOM : VPP_PICSTRUCT_FRAME_BFF;
    return VPP_PICSTRUCT_PROGRESSIVE;
}

mfxStatus VppFieldOfFrame(const VPP_PICTURE *pFrame, bool bBottom, VPP_PICTURE *pField)
{
    if (!pField)
        return MFX_ERR_NULL_PTR;
    const mfxStatus sts = VppCheckPicture(pFrame);
    if (sts != MFX_ERR_NONE)
        return sts;
    // Each field of a 4:2:0 frame has its own chroma rows: field rows and
    // field chroma rows both stay even only when the frame's are multiples of 4.
    if ((pFrame->nHeight | pFrame->nCropY | pFrame->nCropH) & 3)
        return MFX_ERR_INVALID_VIDEO_PARAM;
    // Starting from a copy keeps the frame's X, width and crop X/W, so only the vertical fields
    // change below. With frame crop Y 4 and H 1080, the field gets Y 2 and H 540.
    VPP_PICTURE field = *pFrame;
    const int nRow = bBottom ? 1 : 0;
    field.pY = pFrame->pY + static_cast<ptrdiff_t>(nRow) * pFrame->nPitch;
    field.pUV = pFrame->pUV + static_cast<ptrdiff_t>(nRow) * pFrame->nPitch;
    // The doubled pitch steps over the other field's rows in both planes, and the one-row offset
    // above picks the odd luma and odd chroma rows for the bottom field.
    field.nPitch = pFrame->nPitch * 2;
    field.nHeight = pFrame->nHeight / 2;
    field.nCropY = pFrame->nCropY / 2;
    field.nCropH = pFrame->nCropH / 2;
    *pField = field;
    return MFX_ERR_NONE;
}

// Performs no checks: the callers validate both rectangles first. The chroma loop makes one pass
// per two luma rows, and copies nW bytes because nW / 2 interleaved U,V pairs span nW bytes.
void VppCopyRegion(const VPP_PICTURE *pSrc, int nSrcX, int nSrcY, const VPP_PICTURE *pDst, int nDstX, int nDstY,
                   int nW, int nH)
{
    for (int y = 0; y < nH; ++y)
        std::memcpy(VppLumaAt(pDst, nDstX, nDstY + y), VppLumaAt(pSrc, nSrcX, nSrcY + y), nW);
    for (int y = 0; y < nH; y += 2)
        std::memcpy(VppChromaAt(pDst, nDstX, nDstY + y), VppChromaAt(pSrc, nSrcX, nSrcY + y), nW);
}

mfxStatus VppCrop(const VPP_PICTURE *pSrc, int nX, int nY, int nW, int nH, const VPP_PICTURE *pDst)
{
    mfxStatus sts = VppCheckPictures(pSrc, pDst);
    if (sts != MFX_ERR_NONE)
        return sts;
    if (nX < 0 || nY < 0 || nW <= 0 || nH <= 0 || (nX | nY | nW | nH) & 1 || nW > pSrc->nWidth - nX ||
        nH > pSrc->nHeight - nY)
        return MFX_ERR_INVALID_VIDEO_PARAM;
    // A smaller rectangle fills only the top-left part of the destination's crop region; the rest
    // keeps its old bytes.
    if (nW > pDst->nCropW || nH > pDst->nCropH)
        return MFX_ERR_INCOMPATIBLE_VIDEO_PARAM;
    VppCopyRegion(pSrc, nX, nY, pDst, pDst->nCropX, pDst->nCropY, nW, nH);
    return MFX_ERR_NONE;
}

mfxStatus VppCopy(const VPP_PICTURE *pSrc, const VPP_PICTURE *pDst)
{
    mfxStatus sts = VppCheckPictures(pSrc, pDst);
    if (sts != MFX_ERR_NONE)
        return sts;
    if (pSrc->nCropW != pDst->nCropW || pSrc->nCropH != pDst->nCropH)
        return MFX_ERR_INCOMPATIBLE_VIDEO_PARAM;
    VppCopyRegion(pSrc, pSrc->nCropX, pSrc->nCropY, pDst, pDst->nCropX, pDst->nCropY, pSrc->nCropW, pSrc->nCropH);
    return MFX_ERR_NONE;
}

mfxStatus VppDenoise(const VPP_PICTURE *pSrc, const VPP_PICTURE *pDst, int nFactor)
{
    // The factor is checked before the pictures, so an out-of-range factor returns an error even
    // for invalid pictures.
    if (nFactor < 0 || nFactor > 100)
        return MFX_ERR_INVALID_VIDEO_PARAM;
    return VppCopy(pSrc, pDst);
}

mfxStatus VppFill(const VPP_PICTURE *pDst, uint8_t nY, uint8_t nU, uint8_t nV)
{
    const mfxStatus sts = VppCheckPicture(pDst);
    if (sts != MFX_ERR_NONE)
        return sts;
    const int nX0 = pDst->nCropX, nY0 = pDst->nCropY, nW = pDst->nCropW, nH = pDst->nCropH;
    for (int y = 0; y < nH; ++y)
        std::memset(VppLumaAt(pDst, nX0, nY0 + y), nY, nW);
    for (int y = 0; y < nH; y += 2) {
        uint8_t *pRow = VppChromaAt(pDst, nX0, nY0 + y);
        // nW is even for a valid picture, so x + 1 stays inside the row.
        for (int x = 0; x < nW; x += 2) {
            pRow[x] = nU;
            pRow[x + 1] = nV;
        }
    }
    return MFX_ERR_NONE;
}

namespace {

// Scratch memory of one thread, released when the thread ends.
struct tagScratchBuffers {
    // Slot buffers only grow; a size of zero means nothing is allocated yet.
    uint8_t *pData[VPP_SCRATCH_COUNT] = {};
    size_t nSize[VPP_SCRATCH_COUNT] = {};
    ~tagScratchBuffers()
    {
        for (uint8_t *p : pData)
            std::free(p);
    }
};

// Being thread_local gives each thread its own buffers. A scratch picture stays valid only on that
// thread until the next request for the same slot.
thread_local tagScratchBuffers g_scratch;

} // namespace

bool VppScratchPicture(VPP_SCRATCH_SLOT eSlot, int nW, int nH, VPP_PICTURE *pPicture)
{
    if (eSlot < 0 || eSlot >= VPP_SCRATCH_COUNT || nW <= 0 || nH <= 0 || (nW | nH) & 1 || !pPicture)
        return false;
    if (nW > VPP_MAX_PICTURE_SIDE || nH > VPP_MAX_PICTURE_SIDE)
        return false;
    // 64-byte rows keep the scaler on its aligned paths; the extra 64 bytes
    // of each row and the extra row of each plane take its overrun.
    const size_t nPitch = ((static_cast<size_t>(nW) + 63) & ~static_cast<size_t>(63)) + 64;
    const size_t nLumaRows = static_cast<size_t>(nH) + 1;
    // Luma rows plus one extra row, then nH / 2 chroma rows plus one. For 1920x1080 the pitch is
    // 1920 + 64 = 1984, and the need is 1984 * (1081 + 541) = 3,218,048 bytes.
    const size_t nNeed = nPitch * (nLumaRows + static_cast<size_t>(nH) / 2 + 1);
    if (g_scratch.nSize[eSlot] < nNeed) {
        void *pNew = std::realloc(g_scratch.pData[eSlot], nNeed);
        // A failed realloc leaves the old block and its recorded size in place, so the slot stays
        // usable.
        if (!pNew)
            return false;
        g_scratch.pData[eSlot] = static_cast<uint8_t *>(pNew);
        g_scratch.nSize[eSlot] = nNeed;
    }
    // Zero-initialising puts the crop origin at 0,0, which is the form callers such as VppScale
    // and VppScaleToScratch rely on.
    VPP_PICTURE p = {};
    p.pY = g_scratch.pData[eSlot];
    p.pUV = p.pY + nPitch * nLumaRows;
    p.nPitch = static_cast<int>(nPitch);
    p.nWidth = p.nCropW = nW;
    p.nHeight = p.nCropH = nH;
    *pPicture = p;
    return true;
}
