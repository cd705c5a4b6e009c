/*
 * Helpers on mfxVideoParam: lookup of an attached extension buffer by id, Query's copy, the frame
 * rate as a double, and the default asynchronous depth. SwCopyParams uses SwFindExtBuffer to pair
 * each of out's buffers with one in in.
 */
#include "platform/mfx/sw/sw_params.h"

#include <cstring>

mfxExtBuffer *SwFindExtBuffer(const mfxVideoParam *pPar, mfxU32 nBufferId)
{
    if (!pPar || !pPar->ExtParam)
        return nullptr;
    // Null entries are skipped, and the first match wins.
    for (mfxU16 i = 0; i < pPar->NumExtParam; ++i) {
        if (pPar->ExtParam[i] && pPar->ExtParam[i]->BufferId == nBufferId)
            return pPar->ExtParam[i];
    }
    return nullptr;
}

void SwCopyParams(const mfxVideoParam *pIn, mfxVideoParam *pOut)
{
    // An in-place call leaves the set as it is.
    if (pIn == pOut)
        return;
    pOut->AsyncDepth = pIn->AsyncDepth;
    pOut->IOPattern = pIn->IOPattern;
    pOut->Protected = pIn->Protected;
    pOut->mfx = pIn->mfx; // the union: also vpp
    for (mfxU16 i = 0; pOut->ExtParam && i < pOut->NumExtParam; ++i) {
        mfxExtBuffer *pDst = pOut->ExtParam[i];
        if (!pDst)
            continue;
        const mfxExtBuffer *pSrc = SwFindExtBuffer(pIn, pDst->BufferId);
        // Only the body is copied, so the destination keeps its header; sizes must match, and a
        // buffer with a header only is skipped.
        if (pSrc && pSrc->BufferSz == pDst->BufferSz && pSrc->BufferSz > sizeof(mfxExtBuffer))
            std::memcpy(reinterpret_cast<mfxU8 *>(pDst) + sizeof(mfxExtBuffer),
                        reinterpret_cast<const mfxU8 *>(pSrc) + sizeof(mfxExtBuffer),
                        pSrc->BufferSz - sizeof(mfxExtBuffer));
    }
}

double SwFrameRate(const mfxFrameInfo &info)
{
    if (info.FrameRateExtN == 0 || info.FrameRateExtD == 0)
        return 0.0;
    // For example, 30000 / 1001 gives about 29.97.
    return static_cast<double>(info.FrameRateExtN) / info.FrameRateExtD;
}

mfxU16 SwAsyncDepth(mfxU16 nRequested)
{
    return nRequested ? nRequested : 4;
}
