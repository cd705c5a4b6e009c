/*
 * Admit works as a small state machine. The first late unit starts a run, and units are dropped
 * and counted during it. The run ends at a key frame that is on time, or at the second late key
 * frame after the run began, which also flags a new time base for TakeNewTimeBase. Key-frame
 * requests go through the optional CKeyFrameRequest.
 */
#include "foundation/late_video_gate.h"

#include "foundation/diag.h"
#include "foundation/key_frame_request.h"

#include <algorithm>

void CLateVideoGate::Reset()
{
    m_bLeavingOut.store(false, std::memory_order_relaxed);
    m_nLeftOut.store(0, std::memory_order_relaxed);
    m_nLateRuns.store(0, std::memory_order_relaxed);
    // These per-run fields are not atomic: only the owner's locked calls touch them.
    m_nRunLeftOut = 0;
    m_llRunWorstTicks = 0;
    m_nRunLateKeyFrames = 0;
    m_bNewTimeBase = false;
}

bool CLateVideoGate::TakeNewTimeBase()
{
    // Read-and-clear, so one ended run yields one new time base.
    const bool bNew = m_bNewTimeBase;
    m_bNewTimeBase = false;
    return bNew;
}

void CLateVideoGate::AskForKeyFrame()
{
    if (nullptr != m_pKeyFrameRequest)
        m_pKeyFrameRequest->Request();
}

bool CLateVideoGate::Admit(int64_t llLeadTicks, bool bKeyFrame)
{
    const bool bLate = llLeadTicks < 0;
    if (!IsLeavingOut()) {
        if (!bLate)
            return true;
        // The run's figures start afresh; the unit that began it falls through and is counted as
        // left out.
        m_bLeavingOut.store(true, std::memory_order_relaxed);
        m_nLateRuns.fetch_add(1, std::memory_order_relaxed);
        m_nRunLeftOut = 0;
        m_llRunWorstTicks = 0;
        m_nRunLateKeyFrames = 0;
        AskForKeyFrame();
    } else if (bKeyFrame && !bLate) {
        m_bLeavingOut.store(false, std::memory_order_relaxed);
        DIAG_PRINTF("%s: %llu video units left out from a late one on (at worst %lld ms behind the "
                    "program clock), restarting at a key frame\n",
                    m_strName.c_str(), static_cast<unsigned long long>(m_nRunLeftOut),
                    static_cast<long long>(-m_llRunWorstTicks / 27000));
        return true;
    } else if (bKeyFrame && ++m_nRunLateKeyFrames > 1) {
        // The key frame asked for again came late as well: the delay has
        // grown for good. It goes out, and the output takes a new time base.
        m_bLeavingOut.store(false, std::memory_order_relaxed);
        m_bNewTimeBase = true;
        DIAG_PRINTF("%s: %llu video units left out, then a new time base at a key frame %lld ms behind the "
                    "program clock\n",
                    m_strName.c_str(), static_cast<unsigned long long>(m_nRunLeftOut),
                    static_cast<long long>(-llLeadTicks / 27000));
        return true;
    } else if (bKeyFrame) {
        // The key frame that followed came late as well: one more.
        AskForKeyFrame();
    }
    // Every unit that is not admitted ends here: leads of -5400000 then -2700000 ticks keep
    // -5400000 as the worst, reported as 200 ms.
    ++m_nRunLeftOut;
    m_llRunWorstTicks = std::min(m_llRunWorstTicks, llLeadTicks);
    m_nLeftOut.fetch_add(1, std::memory_order_relaxed);
    return false;
}
