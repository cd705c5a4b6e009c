/*
 * Turns the Media SDK's C allocator callbacks into virtual calls and holds the bookkeeping shared
 * by the concrete allocators. Each static entry point casts pthis back to the object and forwards
 * to it. CBaseFrameAllocator checks each request, leaves the real allocation to AllocImpl, and
 * records every mids array with its frame count under m_mutex. Lock, Unlock and GetHDL reach the
 * Impl hooks only for identifiers found in that record, FreeFrames removes one recorded array and
 * FreeAll removes them all. The derived Init must set m_bInitialised before AllocFrames can
 * succeed.
 */
#include "encode/sample_common/base_allocator.h"

#include <new>

MFXFrameAllocator::MFXFrameAllocator() : mfxFrameAllocator()
{
    // The SDK hands pthis back as the first argument of every callback, which is how the static
    // entry points find this object.
    pthis = this;
    Alloc = Alloc_;
    Lock = Lock_;
    Unlock = Unlock_;
    GetHDL = GetHDL_;
    Free = Free_;
}

mfxStatus MFXFrameAllocator::Alloc_(mfxHDL pthis, mfxFrameAllocRequest *pRequest, mfxFrameAllocResponse *pResponse)
{
    // A null handle gives the allocation error for Alloc and Free, and MFX_ERR_INVALID_HANDLE for
    // the per-frame calls.
    if (!pthis)
        return MFX_ERR_MEMORY_ALLOC;
    return static_cast<MFXFrameAllocator *>(pthis)->AllocFrames(pRequest, pResponse);
}

mfxStatus MFXFrameAllocator::Lock_(mfxHDL pthis, mfxMemId mid, mfxFrameData *pData)
{
    if (!pthis)
        return MFX_ERR_INVALID_HANDLE;
    return static_cast<MFXFrameAllocator *>(pthis)->LockFrame(mid, pData);
}

mfxStatus MFXFrameAllocator::Unlock_(mfxHDL pthis, mfxMemId mid, mfxFrameData *pData)
{
    if (!pthis)
        return MFX_ERR_INVALID_HANDLE;
    return static_cast<MFXFrameAllocator *>(pthis)->UnlockFrame(mid, pData);
}

mfxStatus MFXFrameAllocator::GetHDL_(mfxHDL pthis, mfxMemId mid, mfxHDL *pHandle)
{
    if (!pthis)
        return MFX_ERR_INVALID_HANDLE;
    return static_cast<MFXFrameAllocator *>(pthis)->GetFrameHDL(mid, pHandle);
}

mfxStatus MFXFrameAllocator::Free_(mfxHDL pthis, mfxFrameAllocResponse *pResponse)
{
    if (!pthis)
        return MFX_ERR_MEMORY_ALLOC;
    return static_cast<MFXFrameAllocator *>(pthis)->FreeFrames(pResponse);
}

CBaseFrameAllocator::CBaseFrameAllocator() : m_bInitialised(false)
{
    // The mutex has default attributes, so it is not recursive: FreeImpl, LockImpl, UnlockImpl and
    // GetHDLImpl run while it is held and must not call back into the locking methods.
    pthread_mutex_init(&m_mutex, nullptr);
}

CBaseFrameAllocator::~CBaseFrameAllocator()
{
    // The derived destructor has freed the frames already.
    pthread_mutex_destroy(&m_mutex);
}

mfxStatus CBaseFrameAllocator::Close()
{
    // After Close, AllocFrames returns MFX_ERR_NOT_INITIALIZED until the derived Init sets the
    // flag again.
    FreeAll();
    m_bInitialised = false;
    return MFX_ERR_NONE;
}

void CBaseFrameAllocator::FreeAll()
{
    pthread_mutex_lock(&m_mutex);
    // The two vectors run in parallel: entry i of m_vecCounts is the length of the array at entry
    // i of m_vecResponses.
    for (size_t i = 0; i < m_vecResponses.size(); ++i) {
        for (mfxU16 n = 0; n < m_vecCounts[i]; ++n)
            FreeImpl(m_vecResponses[i][n]);
        delete[] m_vecResponses[i];
    }
    m_vecResponses.clear();
    m_vecCounts.clear();
    pthread_mutex_unlock(&m_mutex);
}

bool CBaseFrameAllocator::IsKnown(mfxMemId mid)
{
    // A null mid is refused first, so a slot that AllocImpl left null can never match a lookup.
    if (!mid)
        return false;
    for (size_t i = 0; i < m_vecResponses.size(); ++i)
        for (mfxU16 n = 0; n < m_vecCounts[i]; ++n)
            if (m_vecResponses[i][n] == mid)
                return true;
    return false;
}

mfxStatus CBaseFrameAllocator::AllocFrames(mfxFrameAllocRequest *pRequest, mfxFrameAllocResponse *pResponse)
{
    if (!pRequest || !pResponse)
        return MFX_ERR_NULL_PTR;
    if (!m_bInitialised)
        return MFX_ERR_NOT_INITIALIZED;
    if (!IsMemoryTypeSupported(pRequest->Type))
        return MFX_ERR_UNSUPPORTED;
    const mfxFrameInfo &info = pRequest->Info;
    // Example: a 1920x1080 request for 4 frames passes; a width of 20000 is above m_nMaxSide
    // (16384) and is refused before anything is allocated.
    if (pRequest->NumFrameSuggested == 0 || info.Width == 0 || info.Height == 0 || info.Width > m_nMaxSide ||
        info.Height > m_nMaxSide)
        return MFX_ERR_INVALID_VIDEO_PARAM;
    const mfxU16 nFrames = pRequest->NumFrameSuggested;
    // The array starts as null mids sized by the request, and it becomes part of the record once
    // AllocImpl succeeds.
    mfxMemId *pMids = new (std::nothrow) mfxMemId[nFrames]();
    if (!pMids)
        return MFX_ERR_MEMORY_ALLOC;
    const mfxStatus sts = AllocImpl(*pRequest, pMids);
    // On failure only the array is released here, because AllocImpl has already released any
    // frames it made; nothing is recorded.
    if (sts != MFX_ERR_NONE) {
        delete[] pMids;
        return sts;
    }
    // Only the recording step is locked; AllocImpl itself runs outside the mutex.
    pthread_mutex_lock(&m_mutex);
    m_vecResponses.push_back(pMids);
    m_vecCounts.push_back(nFrames);
    pthread_mutex_unlock(&m_mutex);
    *pResponse = mfxFrameAllocResponse();
    pResponse->AllocId = pRequest->AllocId;
    pResponse->mids = pMids;
    pResponse->NumFrameActual = nFrames;
    return MFX_ERR_NONE;
}

template <typename CALL> mfxStatus CBaseFrameAllocator::WithKnownFrame(mfxMemId mid, CALL call)
{
    pthread_mutex_lock(&m_mutex);
    // The hook runs under the same lock as the lookup, so a concurrent FreeFrames cannot release
    // the frame between the check and the call.
    const mfxStatus sts = IsKnown(mid) ? call(mid) : MFX_ERR_INVALID_HANDLE;
    pthread_mutex_unlock(&m_mutex);
    return sts;
}

mfxStatus CBaseFrameAllocator::LockFrame(mfxMemId mid, mfxFrameData *pData)
{
    if (!pData)
        return MFX_ERR_NULL_PTR;
    return WithKnownFrame(mid, [this, pData](mfxMemId id) { return LockImpl(id, pData); });
}

mfxStatus CBaseFrameAllocator::UnlockFrame(mfxMemId mid, mfxFrameData *pData)
{
    return WithKnownFrame(mid, [this, pData](mfxMemId id) { return UnlockImpl(id, pData); });
}

mfxStatus CBaseFrameAllocator::GetFrameHDL(mfxMemId mid, mfxHDL *pHandle)
{
    if (!pHandle)
        return MFX_ERR_NULL_PTR;
    return WithKnownFrame(mid, [this, pHandle](mfxMemId id) { return GetHDLImpl(id, pHandle); });
}

void CBaseFrameAllocator::ClearFramePlanes(mfxFrameData *pData)
{
    pData->Y = nullptr;
    pData->U = nullptr;
    pData->V = nullptr;
    pData->A = nullptr;
    pData->PitchHigh = 0;
    pData->PitchLow = 0;
}

void CBaseFrameAllocator::SetFramePlanes(mfxU32 nFourCC, mfxU8 *pFirst, mfxU8 *pSecond, size_t nThird, mfxU32 nPitch,
                                         mfxFrameData *pData)
{
    ClearFramePlanes(pData);
    // ClearFramePlanes has already nulled every plane, so pointers that a format does not use stay
    // null. Example: NV12 puts U and V one byte apart in the shared chroma plane, and YUY2's Y U Y
    // V pattern puts U one byte and V three bytes after Y.
    switch (nFourCC) {
    case MFX_FOURCC_NV12:
        pData->Y = pFirst;
        pData->U = pSecond;
        pData->V = pSecond + 1;
        break;
    case MFX_FOURCC_P010:
        pData->Y16 = reinterpret_cast<mfxU16 *>(pFirst);
        pData->U16 = reinterpret_cast<mfxU16 *>(pSecond);
        pData->V16 = pData->U16 + 1;
        break;
    case MFX_FOURCC_YV12: // Y, V, U planes
        pData->Y = pFirst;
        pData->V = pSecond;
        pData->U = pSecond + nThird;
        break;
    case MFX_FOURCC_IYUV: // Y, U, V planes
        pData->Y = pFirst;
        pData->U = pSecond;
        pData->V = pSecond + nThird;
        break;
    case MFX_FOURCC_YUY2:
        pData->Y = pFirst;
        pData->U = pFirst + 1;
        pData->V = pFirst + 3;
        break;
    case MFX_FOURCC_RGB4: // bytes B, G, R, A
    case MFX_FOURCC_BGR4: // bytes R, G, B, A
        // RGB4 and BGR4 differ only in whether blue or red comes first; green at +1 and alpha at
        // +3 are the same for both.
        pData->B = pFirst + (nFourCC == MFX_FOURCC_RGB4 ? 0 : 2);
        pData->G = pFirst + 1;
        pData->R = pFirst + (nFourCC == MFX_FOURCC_RGB4 ? 2 : 0);
        pData->A = pFirst + 3;
        break;
    default: // P8: one plane
        pData->Y = pFirst;
        break;
    }
    // The 32-bit pitch is split across two 16-bit fields: a pitch of 0x12000 gives PitchHigh 1 and
    // PitchLow 0x2000.
    pData->PitchHigh = static_cast<mfxU16>(nPitch >> 16);
    pData->PitchLow = static_cast<mfxU16>(nPitch & 0xFFFF);
}

mfxStatus CBaseFrameAllocator::FreeFrames(mfxFrameAllocResponse *pResponse)
{
    if (!pResponse)
        return MFX_ERR_NULL_PTR;
    // A response with no mids counts as already freed and succeeds without touching the record.
    if (!pResponse->mids)
        return MFX_ERR_NONE;
    mfxStatus sts = MFX_ERR_INVALID_HANDLE;
    pthread_mutex_lock(&m_mutex);
    // The response is matched by the address of its mids array. One this allocator did not hand
    // out yields MFX_ERR_INVALID_HANDLE and is left unchanged.
    for (size_t i = 0; i < m_vecResponses.size(); ++i) {
        if (m_vecResponses[i] != pResponse->mids)
            continue;
        for (mfxU16 n = 0; n < m_vecCounts[i]; ++n)
            FreeImpl(m_vecResponses[i][n]);
        delete[] m_vecResponses[i];
        // The same index is erased from both vectors so that they stay parallel.
        m_vecResponses.erase(m_vecResponses.begin() + i);
        m_vecCounts.erase(m_vecCounts.begin() + i);
        sts = MFX_ERR_NONE;
        break;
    }
    pthread_mutex_unlock(&m_mutex);
    // The response is emptied only on success, so a second FreeFrames on it succeeds through the
    // null-mids path.
    if (sts == MFX_ERR_NONE) {
        pResponse->mids = nullptr;
        pResponse->NumFrameActual = 0;
    }
    return sts;
}
