// The program clock of one channel's transport stream: a 27 MHz clock that
// runs with the monotonic clock from the moment the first video unit sets it
// (to that unit's DTS less the PCR lead), so every PCR written tells the time
// the packet leaves, whatever the encoder delivers. A unit whose stamps have
// fallen behind the clock by more than MAX_DEVIATION, or run ahead of it by
// more than MAX_AHEAD (an encoder that caught up after falling behind: its
// units would reach the receiver more than a second before their time), sets
// it anew; that PCR carries the discontinuity indicator.
#pragma once

#include <cstdint>

class CTSProgramClock
{
public:
    // How far a unit's stamps may be from the clock before it is set anew:
    // one second, in 27 MHz ticks.
    static const int64_t MAX_DEVIATION = 27000000;
    // 700 ms: with the stamps' own 200 ms lead, a unit stays within 900 ms
    // of the clock.
    static const int64_t MAX_AHEAD = 18900000;

    void Reset();
    bool IsRunning() const { return m_bRunning; }

    // The clock at llNowUs for a video unit whose stamps put its PCR at
    // llUnitPCR: sets the clock first when it is not running or the unit is
    // too far from it (*pbDiscontinuity tells the second case).
    int64_t FollowUnit(int64_t llUnitPCR, int64_t llNowUs, bool *pbDiscontinuity);
    // Whether a running clock is too far at llNowUs from a unit whose
    // stamps put its PCR at llUnitPCR, so that FollowUnit sets it anew.
    bool IsOffClock(int64_t llUnitPCR, int64_t llNowUs) const;
    // Sets the clock to llUnitPCR at llNowUs whatever it was (a new time
    // base, announced by the PCR's discontinuity indicator), with a PCR due
    // at once; returns it.
    int64_t SetAnew(int64_t llUnitPCR, int64_t llNowUs);
    // The clock at llNowUs; the clock must be running.
    int64_t At(int64_t llNowUs) const;
    // The number of the time base in force: it moves on each time the clock
    // is set, so clocks of one number lie on one time line.
    uint32_t GetTimeBase() const { return m_nTimeBase; }

    // Whether llIntervalTicks have passed at llClock since the last PCR
    // written (true before the first).
    bool IsDue(int64_t llClock, int64_t llIntervalTicks) const;
    // The clock at which llIntervalTicks will have passed since the last PCR
    // written; before the first, the clock where it was set (due now).
    int64_t DueAt(int64_t llIntervalTicks) const;
    // The first microsecond at which the clock has reached llClock; the
    // clock must be running.
    int64_t UsAt(int64_t llClock) const;
    void NoteWritten(int64_t llClock);

private:
    bool m_bRunning = false;
    int64_t m_llBase = 0;   // the clock at m_llBaseUs
    int64_t m_llBaseUs = 0;
    uint32_t m_nTimeBase = 0;
    bool m_bWritten = false;
    int64_t m_llLastWritten = 0;
};
