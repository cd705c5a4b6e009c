#include "stream/ts/ts_program_clock.h"

#include "foundation/ts_time_fields.h"

void CTSProgramClock::Reset()
{
    m_bRunning = false;
    m_bWritten = false;
}

int64_t CTSProgramClock::At(int64_t llNowUs) const
{
    return m_llBase + (llNowUs - m_llBaseUs) * TS_CLOCK_PER_US;
}

bool CTSProgramClock::IsOffClock(int64_t llUnitPCR, int64_t llNowUs) const
{
    const int64_t llAhead = m_bRunning ? llUnitPCR - At(llNowUs) : 0;
    return m_bRunning && (llAhead > MAX_AHEAD || -llAhead > MAX_DEVIATION);
}

int64_t CTSProgramClock::FollowUnit(int64_t llUnitPCR, int64_t llNowUs, bool *pbDiscontinuity)
{
    *pbDiscontinuity = IsOffClock(llUnitPCR, llNowUs);
    if (!m_bRunning || *pbDiscontinuity) {
        return SetAnew(llUnitPCR, llNowUs);
    }
    return At(llNowUs);
}

int64_t CTSProgramClock::SetAnew(int64_t llUnitPCR, int64_t llNowUs)
{
    m_bRunning = true;
    m_llBase = llUnitPCR;
    m_llBaseUs = llNowUs;
    ++m_nTimeBase;
    // The PCRs written so far belong to the old clock: the next is due now
    // (on a clock set back they would otherwise seem to have come only
    // just now, and the next PCR would wait for the old clock's time).
    m_bWritten = false;
    return At(llNowUs);
}

bool CTSProgramClock::IsDue(int64_t llClock, int64_t llIntervalTicks) const
{
    return !m_bWritten || llClock - m_llLastWritten >= llIntervalTicks;
}

int64_t CTSProgramClock::DueAt(int64_t llIntervalTicks) const
{
    return m_bWritten ? m_llLastWritten + llIntervalTicks : m_llBase;
}

int64_t CTSProgramClock::UsAt(int64_t llClock) const
{
    // Rounded up (division truncates towards zero, which rounds a negative
    // quotient up already).
    const int64_t llTicks = llClock - m_llBase;
    return m_llBaseUs + (llTicks > 0 ? (llTicks + TS_CLOCK_PER_US - 1) / TS_CLOCK_PER_US : llTicks / TS_CLOCK_PER_US);
}

void CTSProgramClock::NoteWritten(int64_t llClock)
{
    m_bWritten = true;
    m_llLastWritten = llClock;
}
