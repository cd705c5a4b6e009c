#include "stream/mux/mux_late_video.h"

#include "foundation/ts_time_fields.h"
#include "stream/mux/ts_buffer_packet.h"

namespace {

const int64_t TICKS_PER_MS = 90;

} // namespace

void CMuxLateVideo::StartRun()
{
    m_Clock.Reset();
    m_AnnouncedClock.Reset();
    m_Gate.Reset();
    m_bRunStarted = false;
    m_bNewTimeBaseOwed = false;
}

bool CMuxLateVideo::TakeNewTimeBase()
{
    const bool bOwed = m_bNewTimeBaseOwed;
    m_bNewTimeBaseOwed = false;
    if (bOwed)
        m_AnnouncedClock = m_Clock;
    return bOwed;
}

bool CMuxLateVideo::GetClockTicks(int64_t llNowUs, int64_t *pllTicks) const
{
    return ClockTicks(m_Clock, llNowUs, pllTicks);
}

bool CMuxLateVideo::GetAnnouncedClockTicks(int64_t llNowUs, int64_t *pllTicks) const
{
    return ClockTicks(m_AnnouncedClock, llNowUs, pllTicks);
}

bool CMuxLateVideo::ClockTicks(const CTSProgramClock &clock, int64_t llNowUs, int64_t *pllTicks)
{
    if (!clock.IsRunning())
        return false;
    *pllTicks = clock.At(llNowUs) / TS_CLOCK_PER_STAMP_TICK;
    return true;
}

bool CMuxLateVideo::Admit(ULONG lDts, ULONG lDelayMs, bool bKeyFrame, int64_t llNowUs,
                          CKeyFrameRequest *pKeyFrameRequest)
{
    const uint32_t nTimeBase = m_Clock.GetTimeBase();
    if (lDelayMs != m_lDelayMs) {
        // Another delay, another time base.
        m_Clock.Reset();
        m_lDelayMs = lDelayMs;
    }
    const int64_t llDts = static_cast<int64_t>(lDts) + static_cast<int64_t>(lDelayMs) * TICKS_PER_MS;
    bool bNewTimeBase = false;
    const int64_t llClock = m_Clock.FollowUnit((llDts - static_cast<int64_t>(MUX_PCR_LEAD_TICKS)) *
                                                   TS_CLOCK_PER_STAMP_TICK,
                                               llNowUs, &bNewTimeBase);
    const int64_t llLead = bNewTimeBase ? 0 : llDts * TS_CLOCK_PER_STAMP_TICK - llClock;
    m_Gate.SetKeyFrameRequest(pKeyFrameRequest);
    const bool bAdmitted = m_Gate.Admit(llLead, bKeyFrame);
    if (m_Gate.TakeNewTimeBase()) {
        // The channel's delay has grown for good: the late rule's clock
        // starts again from this key frame.
        m_Clock.SetAnew((llDts - static_cast<int64_t>(MUX_PCR_LEAD_TICKS)) * TS_CLOCK_PER_STAMP_TICK, llNowUs);
    }
    if (m_bRunStarted && m_Clock.GetTimeBase() != nTimeBase)
        m_bNewTimeBaseOwed = true;
    if (bAdmitted && m_bNewTimeBaseOwed) {
        // This unit tells the sender: its PCR (its DTS less the lead) is the
        // clock the sender takes. This clock starts from it too, so the two
        // keep one time line and audio stale by this clock is stale by the
        // sender's (the clock set anew by a unit left out since may stand
        // hundreds of milliseconds from it).
        m_Clock.SetAnew((llDts - static_cast<int64_t>(MUX_PCR_LEAD_TICKS)) * TS_CLOCK_PER_STAMP_TICK, llNowUs);
    }
    if (!m_bRunStarted)
        m_AnnouncedClock = m_Clock;
    m_bRunStarted = true;
    return bAdmitted;
}
