// Helpers on Media SDK parameter sets shared by the software components.
#pragma once

#include <mfxstructures.h>

// The attached extension buffer with this identifier, or null.
mfxExtBuffer *SwFindExtBuffer(const mfxVideoParam *pPar, mfxU32 nBufferId);

template <typename T> T *SwFindExt(const mfxVideoParam *pPar, mfxU32 nBufferId)
{
    return reinterpret_cast<T *>(SwFindExtBuffer(pPar, nBufferId));
}

// Query's copy from in to out: the common fields, and the contents of every
// extension buffer of out that in also carries (same identifier and size).
void SwCopyParams(const mfxVideoParam *pIn, mfxVideoParam *pOut);

// Frames per second of a frame description; 0 when not given.
double SwFrameRate(const mfxFrameInfo &info);

// The asynchronous depth a component uses for a requested one (0 = default).
mfxU16 SwAsyncDepth(mfxU16 nRequested);
