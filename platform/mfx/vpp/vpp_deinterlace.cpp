// Deinterlacing: one progressive picture at the instant of the earlier field.
#include "platform/mfx/vpp/vpp_internal.h"

#include <algorithm>
#include <cstring>

namespace {

// Rows of one plane, as byte rows of a given width.
typedef struct tagPlaneRows {
    const uint8_t *pSrc;
    int nSrcPitch;
    uint8_t *pDst;
    int nDstPitch;
    int nBytes; // bytes per row
    int nRows;  // rows of the destination
} PLANE_ROWS;

inline const uint8_t *SrcRow(const PLANE_ROWS &plane, int nRow)
{
    return plane.pSrc + static_cast<ptrdiff_t>(nRow) * plane.nSrcPitch;
}

inline uint8_t *DstRow(const PLANE_ROWS &plane, int nRow)
{
    return plane.pDst + static_cast<ptrdiff_t>(nRow) * plane.nDstPitch;
}

// Median of three rows; source and destination rows never overlap.
void MedianRow(const uint8_t *__restrict pA, const uint8_t *__restrict pB, const uint8_t *__restrict pC,
               uint8_t *__restrict pOut, int nBytes)
{
    for (int x = 0; x < nBytes; ++x) {
        const uint8_t a = pA[x], b = pB[x], c = pC[x];
        const uint8_t lo = std::min(a, b), hi = std::max(a, b);
        pOut[x] = std::max(lo, std::min(hi, c));
    }
}

// Rows of parity nKeep are copied; every other row becomes the median of its
// own value and the kept rows above and below it (the one that exists at the
// picture's edge). Still areas keep the other field's detail, moving areas
// take the kept field's interpolation.
void MedianPlane(const PLANE_ROWS &plane, int nKeep)
{
    for (int r = 0; r < plane.nRows; ++r) {
        // A plane of one row (the chroma of a two-row picture) has nothing
        // to interpolate from and is kept as it is.
        if ((r & 1) == nKeep || plane.nRows == 1) {
            std::memcpy(DstRow(plane, r), SrcRow(plane, r), plane.nBytes);
            continue;
        }
        MedianRow(SrcRow(plane, r > 0 ? r - 1 : r + 1), SrcRow(plane, r + 1 < plane.nRows ? r + 1 : r - 1),
                  SrcRow(plane, r), DstRow(plane, r), plane.nBytes);
    }
}

// A single field of nRows / 2 source rows onto the destination rows of parity
// nParity; each row of the other parity is the average of the field rows
// around it (the nearest one at the picture's edge).
void FieldPlane(const PLANE_ROWS &plane, int nParity)
{
    const int nFieldRows = plane.nRows / 2;
    for (int r = 0; r < plane.nRows; ++r) {
        if ((r & 1) == nParity) {
            std::memcpy(DstRow(plane, r), SrcRow(plane, r / 2), plane.nBytes);
            continue;
        }
        // Field row i sits on destination row 2i + nParity.
        const int nAbove = (r - nParity - 1) / 2;
        const int nBelow = nAbove + 1;
        const uint8_t *pA = SrcRow(plane, std::max(0, std::min(nAbove, nFieldRows - 1)));
        const uint8_t *pB = SrcRow(plane, std::max(0, std::min(nBelow, nFieldRows - 1)));
        uint8_t *pOut = DstRow(plane, r);
        for (int x = 0; x < plane.nBytes; ++x)
            pOut[x] = static_cast<uint8_t>((pA[x] + pB[x] + 1) >> 1);
    }
}

} // namespace

mfxStatus VppDeinterlace(const VPP_PICTURE *pSrc, VPP_PICSTRUCT eStruct, const VPP_PICTURE *pDst)
{
    mfxStatus sts = VppCheckPictures(pSrc, pDst);
    if (sts != MFX_ERR_NONE)
        return sts;
    const bool bField = eStruct == VPP_PICSTRUCT_FIELD_TOP || eStruct == VPP_PICSTRUCT_FIELD_BOTTOM;
    const bool bFrame = eStruct == VPP_PICSTRUCT_FRAME_TFF || eStruct == VPP_PICSTRUCT_FRAME_BFF;
    if (eStruct == VPP_PICSTRUCT_PROGRESSIVE)
        return VppCopy(pSrc, pDst);
    if (!bField && !bFrame)
        return MFX_ERR_UNSUPPORTED;
    const int nDstRows = bField ? pSrc->nCropH * 2 : pSrc->nCropH;
    if (pDst->nCropW != pSrc->nCropW || pDst->nCropH != nDstRows)
        return MFX_ERR_INCOMPATIBLE_VIDEO_PARAM;
    // The chroma rows of a 4:2:0 interlaced frame alternate between the fields
    // as the luma rows do, so both planes take the same treatment.
    PLANE_ROWS luma = {VppLumaAt(pSrc, pSrc->nCropX, pSrc->nCropY), pSrc->nPitch,
                       VppLumaAt(pDst, pDst->nCropX, pDst->nCropY), pDst->nPitch, pSrc->nCropW, nDstRows};
    PLANE_ROWS chroma = {VppChromaAt(pSrc, pSrc->nCropX, pSrc->nCropY), pSrc->nPitch,
                         VppChromaAt(pDst, pDst->nCropX, pDst->nCropY), pDst->nPitch, pSrc->nCropW, nDstRows / 2};
    const int nParity = (eStruct == VPP_PICSTRUCT_FRAME_BFF || eStruct == VPP_PICSTRUCT_FIELD_BOTTOM) ? 1 : 0;
    if (bField) {
        FieldPlane(luma, nParity);
        FieldPlane(chroma, nParity);
    } else {
        MedianPlane(luma, nParity);
        MedianPlane(chroma, nParity);
    }
    return MFX_ERR_NONE;
}
