// Block averages: a large picture shrunk by a whole factor in one read.
#include "platform/mfx/vpp/vpp_internal.h"

#include <vector>

namespace {

// Column sums of nFactor rows, kept per thread.
thread_local std::vector<uint16_t> g_vecColumnSums;

// Averages nFactor x nFactor blocks of one plane: nOutW output samples per
// row, each of nStep interleaved components (1 luma, 2 chroma).
void ShrinkPlane(const uint8_t *pSrc, int nSrcPitch, uint8_t *pDst, int nDstPitch, int nOutW, int nOutH, int nStep,
                 int nFactor)
{
    const int nBytes = nOutW * nFactor * nStep;
    const uint64_t nArea = static_cast<uint64_t>(nFactor * nFactor);
    // Division by the area as a multiplication: exact for every block sum
    // (below 2^24) with the reciprocal rounded up.
    const uint64_t nReciprocal = ((uint64_t(1) << 32) + nArea - 1) / nArea;
    g_vecColumnSums.resize(static_cast<size_t>(nBytes));
    uint16_t *pSums = g_vecColumnSums.data();
    for (int y = 0; y < nOutH; ++y) {
        const uint8_t *pRow = pSrc + static_cast<ptrdiff_t>(y) * nFactor * nSrcPitch;
        for (int x = 0; x < nBytes; ++x)
            pSums[x] = pRow[x];
        for (int k = 1; k < nFactor; ++k) {
            pRow += nSrcPitch;
            for (int x = 0; x < nBytes; ++x)
                pSums[x] = static_cast<uint16_t>(pSums[x] + pRow[x]);
        }
        uint8_t *pOut = pDst + static_cast<ptrdiff_t>(y) * nDstPitch;
        for (int x = 0; x < nOutW; ++x) {
            for (int c = 0; c < nStep; ++c) {
                uint64_t nSum = nArea / 2;
                for (int k = 0; k < nFactor; ++k)
                    nSum += pSums[(x * nFactor + k) * nStep + c];
                pOut[x * nStep + c] = static_cast<uint8_t>((nSum * nReciprocal) >> 32);
            }
        }
    }
}

} // namespace

void VppBoxShrink(const VPP_PICTURE *pSrc, int nFactor, const VPP_PICTURE *pDst)
{
    ShrinkPlane(VppLumaAt(pSrc, pSrc->nCropX, pSrc->nCropY), pSrc->nPitch,
                VppLumaAt(pDst, pDst->nCropX, pDst->nCropY), pDst->nPitch, pDst->nCropW, pDst->nCropH, 1, nFactor);
    ShrinkPlane(VppChromaAt(pSrc, pSrc->nCropX, pSrc->nCropY), pSrc->nPitch,
                VppChromaAt(pDst, pDst->nCropX, pDst->nCropY), pDst->nPitch, pDst->nCropW / 2, pDst->nCropH / 2, 2,
                nFactor);
}
