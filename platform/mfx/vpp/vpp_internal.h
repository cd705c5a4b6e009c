// Helpers shared by the kernel source files (not part of the interface).
#pragma once

#include "platform/mfx/vpp/vpp_kernels.h"

#include <cstddef>
#include <cstdint>

// VppCheckPicture of both pictures: the first failure, or MFX_ERR_NONE.
mfxStatus VppCheckPictures(const VPP_PICTURE *pSrc, const VPP_PICTURE *pDst);

// Luma byte of pixel (nX, nY) in plane coordinates.
inline uint8_t *VppLumaAt(const VPP_PICTURE *pPicture, int nX, int nY)
{
    return pPicture->pY + static_cast<ptrdiff_t>(nY) * pPicture->nPitch + nX;
}

// First chroma byte (U) of the 2x2 block holding the even pixel (nX, nY).
inline uint8_t *VppChromaAt(const VPP_PICTURE *pPicture, int nX, int nY)
{
    return pPicture->pUV + static_cast<ptrdiff_t>(nY / 2) * pPicture->nPitch + nX;
}

// Copies a w x h region (even values) between two pictures, both planes.
void VppCopyRegion(const VPP_PICTURE *pSrc, int nSrcX, int nSrcY, const VPP_PICTURE *pDst, int nDstX, int nDstY,
                   int nW, int nH);

// Largest width or height of a scratch picture.
#define VPP_MAX_PICTURE_SIDE 8192

// Per-thread scratch pictures, one per use: the deinterlacing step of
// VppDeinterlaceScale, the output of VppScale, the scaled tiles of VppCompose
// and the padded copy of a source's last rows. A picture stays valid until the same slot is asked for again on
// the same thread; false when the memory cannot be had. Rows carry at least 64
// bytes of padding and the planes a padding row, which the scaler needs: it
// may write past the end of a row.
enum VPP_SCRATCH_SLOT : int32_t {
    VPP_SCRATCH_DEINTERLACE = 0,
    VPP_SCRATCH_SCALE = 1,
    VPP_SCRATCH_COMPOSE = 2,
    VPP_SCRATCH_TAIL = 3,   // the last source rows handed to the scaler
    VPP_SCRATCH_SHRINK = 4, // a composed stream averaged down before it is scaled
    VPP_SCRATCH_COUNT = 5
};

// Scales the source's crop region into a scratch picture of this thread (its
// crop region sets the size).
mfxStatus VppScaleToScratch(const VPP_PICTURE *pSrc, const VPP_PICTURE *pScratch, VPP_SCALE_METHOD eMethod);
bool VppScratchPicture(VPP_SCRATCH_SLOT eSlot, int nW, int nH, VPP_PICTURE *pPicture);

// Largest block VppBoxShrink averages.
#define VPP_MAX_BOX_FACTOR 16

// Averages blocks of nFactor x nFactor pixels (2..VPP_MAX_BOX_FACTOR) of the
// source's crop region, from its top left corner, into the destination's
// crop region, one block per pixel (chroma pairs alike); the destination is
// at most (crop W / nFactor) x (crop H / nFactor). Every source pixel it
// covers is read once; nothing is checked.
void VppBoxShrink(const VPP_PICTURE *pSrc, int nFactor, const VPP_PICTURE *pDst);
