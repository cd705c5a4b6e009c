/*
 * Holds the per-spell counters behind the silent-frame schedule. BeginSpell fixes the wall-time
 * start and the time-stamp base, TakeDueFrame hands out at most one frame per call once it is due,
 * and GetWaitUs gives the sleep until then.
 */
#include "stream/driver/mute_audio_clock.h"

CMuteAudioClock::CMuteAudioClock()
{
    Reset();
}

void CMuteAudioClock::Reset()
{
    m_bInSpell = false;
    m_llSpellStartUs = 0;
    m_llSpellBaseUs = 0;
    m_llSpellFrames = 0;
    m_llLastTimeStampUs = 0;
}

void CMuteAudioClock::BeginSpell(uint64_t llNowUs, uint64_t llSeedUs)
{
    const uint64_t llSeed = llSeedUs != 0 ? llSeedUs : llNowUs;
    m_llSpellBaseUs = llSeed > m_llLastTimeStampUs ? llSeed : m_llLastTimeStampUs;
    m_llSpellStartUs = llNowUs;
    m_llSpellFrames = 0;
    m_bInSpell = true;
}

bool CMuteAudioClock::TakeDueFrame(uint64_t llNowUs, uint64_t *pllTimeStampUs)
{
    if (!m_bInSpell || llNowUs < GetDueTimeUs()) {
        return false;
    }
    ++m_llSpellFrames;
    // A base of 1000000 gives 1021333, then 1042666.
    m_llLastTimeStampUs = m_llSpellBaseUs + m_llSpellFrames * MUTE_FRAME_PERIOD_US;
    *pllTimeStampUs = m_llLastTimeStampUs;
    return true;
}

uint64_t CMuteAudioClock::GetWaitUs(uint64_t llNowUs) const
{
    const uint64_t llDue = GetDueTimeUs();
    return llNowUs >= llDue ? 0 : llDue - llNowUs;
}
