// Pacing of the silent audio frames a channel produces while its audio input
// delivers nothing: one 4096-byte frame (1024 stereo 16-bit samples) every
// 21333 us of wall-clock time at 48 kHz, time-stamped 21333 us apart. Each
// silent spell is seeded from the newest video time stamp (or the wall clock
// when there is none) but never earlier than the last silent frame, so the
// audio time stamps never go backwards from one spell to the next.
#pragma once

#include <cstdint>

const uint64_t MUTE_FRAME_PERIOD_US = 21333;
const unsigned MUTE_FRAME_BYTES = 4096;

class CMuteAudioClock
{
public:
    CMuteAudioClock();

    // Forgets every spell (a new run of the audio thread).
    void Reset();
    // A silent spell begins at wall time llNowUs after the time stamp
    // llSeedUs (0: none known, the wall time is used).
    void BeginSpell(uint64_t llNowUs, uint64_t llSeedUs);
    // Real audio arrived.
    void EndSpell() { m_bInSpell = false; }
    bool IsInSpell() const { return m_bInSpell; }
    // When a silent frame is due at llNowUs: true with its time stamp.
    bool TakeDueFrame(uint64_t llNowUs, uint64_t *pllTimeStampUs);
    // Microseconds until the next frame is due (0 when one is due now).
    uint64_t GetWaitUs(uint64_t llNowUs) const;

private:
    uint64_t GetDueTimeUs() const { return m_llSpellStartUs + m_llSpellFrames * MUTE_FRAME_PERIOD_US; }

    bool m_bInSpell;
    uint64_t m_llSpellStartUs;  // wall time the spell began
    uint64_t m_llSpellBaseUs;   // time stamp the spell's frames follow
    uint64_t m_llSpellFrames;   // frames produced in this spell
    uint64_t m_llLastTimeStampUs;
};
