// Frame allocator interface of the Media SDK sessions, and the common part of
// the system- and video-memory allocators.
#pragma once

#include <mfxvideo.h>

#include <pthread.h>

#include <vector>

// Parameters of an allocator's Init; each allocator has its own kind.
struct mfxAllocatorParams {
    virtual ~mfxAllocatorParams() {}
};

// An mfxFrameAllocator whose C entry points (Alloc, Lock, Unlock, GetHDL,
// Free, called with pthis) lead to the virtual operations below, so that the
// object can be handed to MFXVideoCORE_SetFrameAllocator or used directly.
class MFXFrameAllocator : public mfxFrameAllocator
{
public:
    MFXFrameAllocator();
    virtual ~MFXFrameAllocator() {}

    virtual mfxStatus Init(mfxAllocatorParams *pParams) = 0;
    virtual mfxStatus Close() = 0;
    virtual mfxStatus AllocFrames(mfxFrameAllocRequest *pRequest, mfxFrameAllocResponse *pResponse) = 0;
    virtual mfxStatus LockFrame(mfxMemId mid, mfxFrameData *pData) = 0;
    virtual mfxStatus UnlockFrame(mfxMemId mid, mfxFrameData *pData) = 0;
    virtual mfxStatus GetFrameHDL(mfxMemId mid, mfxHDL *pHandle) = 0;
    virtual mfxStatus FreeFrames(mfxFrameAllocResponse *pResponse) = 0;

    MFXFrameAllocator(const MFXFrameAllocator &) = delete;
    MFXFrameAllocator &operator=(const MFXFrameAllocator &) = delete;

private:
    static mfxStatus MFX_CDECL Alloc_(mfxHDL pthis, mfxFrameAllocRequest *pRequest, mfxFrameAllocResponse *pResponse);
    static mfxStatus MFX_CDECL Lock_(mfxHDL pthis, mfxMemId mid, mfxFrameData *pData);
    static mfxStatus MFX_CDECL Unlock_(mfxHDL pthis, mfxMemId mid, mfxFrameData *pData);
    static mfxStatus MFX_CDECL GetHDL_(mfxHDL pthis, mfxMemId mid, mfxHDL *pHandle);
    static mfxStatus MFX_CDECL Free_(mfxHDL pthis, mfxFrameAllocResponse *pResponse);
};

// Checks requests, keeps the list of responses it handed out (so that Lock,
// Unlock, GetHDL and Free accept only identifiers of its own), and frees every
// outstanding response at Close. The Media SDK calls an allocator from its own
// threads: the list is guarded by a mutex.
class CBaseFrameAllocator : public MFXFrameAllocator
{
public:
    CBaseFrameAllocator();
    ~CBaseFrameAllocator() override;

    mfxStatus Close() override;
    mfxStatus AllocFrames(mfxFrameAllocRequest *pRequest, mfxFrameAllocResponse *pResponse) override;
    mfxStatus LockFrame(mfxMemId mid, mfxFrameData *pData) override;
    mfxStatus UnlockFrame(mfxMemId mid, mfxFrameData *pData) override;
    mfxStatus GetFrameHDL(mfxMemId mid, mfxHDL *pHandle) override;
    // A response that holds no frames (never filled, or freed) is accepted.
    mfxStatus FreeFrames(mfxFrameAllocResponse *pResponse) override;

protected:
    // Largest frame side an allocator accepts.
    static const mfxU16 m_nMaxSide = 16384;

    // Set by Init of the derived class.
    bool m_bInitialised;

    // Whether the request's memory type is this allocator's.
    virtual bool IsMemoryTypeSupported(mfxU16 nType) const = 0;
    // Allocates NumFrameSuggested frames into pMids (already sized); on
    // failure releases what it made.
    virtual mfxStatus AllocImpl(const mfxFrameAllocRequest &request, mfxMemId *pMids) = 0;
    virtual mfxStatus LockImpl(mfxMemId mid, mfxFrameData *pData) = 0;
    virtual mfxStatus UnlockImpl(mfxMemId mid, mfxFrameData *pData) = 0;
    virtual mfxStatus GetHDLImpl(mfxMemId mid, mfxHDL *pHandle) = 0;
    virtual void FreeImpl(mfxMemId mid) = 0;

    // Frees every outstanding response; derived destructors call it while
    // their FreeImpl is still there.
    void FreeAll();

    // Fills the plane pointers and pitch of a locked frame: pFirst is the
    // first byte of the frame's first plane, pSecond that of its second plane
    // (NV12, P010, YV12, IYUV), nThird the distance from the second plane to
    // the third (YV12, IYUV). P8 and unknown FourCCs get the first plane only.
    static void SetFramePlanes(mfxU32 nFourCC, mfxU8 *pFirst, mfxU8 *pSecond, size_t nThird, mfxU32 nPitch,
                               mfxFrameData *pData);
    // Clears the plane pointers and the pitch of an unlocked frame.
    static void ClearFramePlanes(mfxFrameData *pData);

private:
    pthread_mutex_t m_mutex;
    std::vector<mfxMemId *> m_vecResponses; // mids arrays handed out
    std::vector<mfxU16> m_vecCounts;        // their frame counts

    bool IsKnown(mfxMemId mid); // with m_mutex held
    // Runs call(mid) under the mutex when mid is one of this allocator's.
    template <typename CALL> mfxStatus WithKnownFrame(mfxMemId mid, CALL call);
};
