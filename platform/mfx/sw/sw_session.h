// One session of the software runtime: implementation and version it reports,
// priority, device handle, external frame allocator, loaded plug-ins, its three
// components and its sync points.
#pragma once

#include <mfxstructures.h>
#include <mfxvideo.h>

#include <atomic>
#include <cstdint>

class CSwEncoder;
class CSwVpp;
class CSwLookAhead;

class CSwSession
{
public:
    CSwSession();
    ~CSwSession();

    // The session behind a handle, or null when the handle is not one of ours.
    static CSwSession *FromHandle(mfxSession session);
    mfxSession Handle() { return reinterpret_cast<mfxSession>(this); }

    // A new sync point of finished work, and whether a value is one.
    mfxSyncPoint NewSyncPoint();
    bool IsSyncPoint(mfxSyncPoint syncp) const;

    // Status that an asynchronous operation must return instead of working:
    // an injected fault (which, for a lost or failed device, stays with the
    // session), or MFX_ERR_NONE.
    mfxStatus CheckFault(const char *pszFunction);
    // The wait of the slow start before an EncodeFrameAsync (mfx_fault.h);
    // on the thread that encodes.
    void WaitInSlowStart();

    mfxU32 m_nMagic;
    mfxPriority m_Priority;
    mfxHDL m_hVaDisplay;
    mfxFrameAllocator m_Allocator;
    bool m_bExternalAllocator;
    bool m_bHevcPlugin;
    bool m_bLookAheadPlugin;
    CSwEncoder *m_pEncoder;
    CSwVpp *m_pVpp;
    CSwLookAhead *m_pLookAhead;
    mfxStatus m_stsDevice; // MFX_ERR_NONE, or the lost/failed state

private:
    std::atomic<uint64_t> m_nSyncPoints;
    // Monotonic time of the first EncodeFrameAsync, 0 before it; whether the
    // slow start has been told.
    uint64_t m_nFirstEncodeUs;
    bool m_bSlowStartTold;
};

// Session lookup at the top of an entry point: returns MFX_ERR_INVALID_HANDLE
// from the caller for a handle that is not a session.
#define SW_SESSION_OR_RETURN(pSession, session)                                                              \
    CSwSession *pSession = CSwSession::FromHandle(session);                                                  \
    if (!pSession)                                                                                           \
        return MFX_ERR_INVALID_HANDLE;
