/*
 * Covers the session's lifetime, handle checks, sync points, fault checks and the slow start. The
 * constructor and destructor keep a process-wide count of open sessions. The destructor deletes
 * the three components the session owns and marks the magic value dead. CheckFault combines
 * injected faults with a device state that, once lost or failed, stays for the rest of the
 * session.
 */
#include "platform/mfx/sw/sw_session.h"

#include "platform/mfx/mfx_fault.h"
#include "platform/mfx/sw/sw_encoder.h"
#include "platform/mfx/sw/sw_fault.h"
#include "platform/mfx/sw/sw_lookahead.h"
#include "platform/mfx/sw/sw_vpp.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {
constexpr mfxU32 SW_SESSION_MAGIC = 0x4B4D4658; // "KMFX"
constexpr mfxU32 SW_SESSION_DEAD = 0xDEADBEEF;

std::atomic<int> g_nOpenSessions(0);
} // namespace

int MfxSessionCount()
{
    return g_nOpenSessions.load();
}

CSwSession::CSwSession()
    : m_nMagic(SW_SESSION_MAGIC), m_Priority(MFX_PRIORITY_NORMAL), m_hVaDisplay(nullptr), m_Allocator(),
      m_bExternalAllocator(false), m_bHevcPlugin(false), m_bLookAheadPlugin(false), m_pEncoder(nullptr),
      m_pVpp(nullptr), m_pLookAhead(nullptr), m_stsDevice(MFX_ERR_NONE), m_nSyncPoints(0), m_nFirstEncodeUs(0),
      m_bSlowStartTold(false)
{
    ++g_nOpenSessions;
}

CSwSession::~CSwSession()
{
    delete m_pEncoder;
    m_pEncoder = nullptr;
    delete m_pVpp;
    m_pVpp = nullptr;
    delete m_pLookAhead;
    m_pLookAhead = nullptr;
    m_nMagic = SW_SESSION_DEAD;
    --g_nOpenSessions;
}

// The handle is the object's own address; it counts as a session only while the magic value
// matches.
CSwSession *CSwSession::FromHandle(mfxSession session)
{
    CSwSession *pSession = reinterpret_cast<CSwSession *>(session);
    if (!pSession || pSession->m_nMagic != SW_SESSION_MAGIC)
        return nullptr;
    return pSession;
}

mfxSyncPoint CSwSession::NewSyncPoint()
{
    // Work is finished when its operation returns; a sync point only has to
    // be a distinct non-null value.
    return reinterpret_cast<mfxSyncPoint>(static_cast<uintptr_t>(++m_nSyncPoints));
}

// Any value from 1 up to the last one issued is accepted, since no sync point is ever retired.
bool CSwSession::IsSyncPoint(mfxSyncPoint syncp) const
{
    uintptr_t nValue = reinterpret_cast<uintptr_t>(syncp);
    return nValue != 0 && nValue <= m_nSyncPoints.load();
}

mfxStatus CSwSession::CheckFault(const char *pszFunction)
{
    // Once the device is lost or failed, every later call returns that status without consulting
    // the rules.
    if (m_stsDevice != MFX_ERR_NONE)
        return m_stsDevice;
    mfxStatus sts = SwFaultCheck(pszFunction);
    if (sts == MFX_ERR_DEVICE_LOST || sts == MFX_ERR_DEVICE_FAILED)
        m_stsDevice = sts;
    // The GPU is reset after a hang: the encoder loses what it held.
    if (sts == MFX_ERR_GPU_HANG && m_pEncoder)
        m_pEncoder->Restart();
    return sts;
}

void CSwSession::WaitInSlowStart()
{
    // The steady clock is used, so changes to the wall clock do not move the window.
    const uint64_t nNowUs = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    // The first call records its time, so it measures 0 and gets the full wait when a slow start
    // is set.
    if (0 == m_nFirstEncodeUs)
        m_nFirstEncodeUs = nNowUs;
    const unsigned nWaitMs = SwSlowStartMs(nNowUs - m_nFirstEncodeUs);
    if (0 == nWaitMs)
        return;
    // The message is printed once per session.
    if (!m_bSlowStartTold) {
        m_bSlowStartTold = true;
        std::fprintf(stderr, "software media runtime: slow start, %u ms before each frame is encoded\n", nWaitMs);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(nWaitMs));
}
