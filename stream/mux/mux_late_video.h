// The late-video rule of one program of the card multiplex, applied where its
// video is packetised (on the encoder's thread): the program clock as the
// writer sees it is set by the first video unit of the channel's run to the
// PCR the writer proposes for it (its DTS, delay included, less
// MUX_PCR_LEAD_TICKS) and runs on with the writer's clock; a unit whose DTS
// is behind that clock is late and left out up to the next key frame (see
// CLateVideoGate). The sender places the program's clock HEADROOM_TICKS
// behind the proposed PCRs (CMuxProgramClocks), which stays the room for the
// round and slot a unit goes out in. The clock is relative to the encoder's
// own steady delay (a look-ahead encoder's long one included), so only a unit
// that leaves the encoder later than its run's first one by more than
// MUX_PCR_LEAD_TICKS counts as late. A change of the channel's delay, or a
// unit beyond the clock's deviation limit, sets the clock anew. Each time the
// clock is set anew within a run, the next unit that goes out owes the sender
// that news (TakeNewTimeBase): its PCR carries the discontinuity indicator,
// and the sender's clock of the program follows it.
#pragma once

#include "foundation/late_video_gate.h"
#include "foundation/values.h"
#include "stream/ts/ts_program_clock.h"

#include <cstdint>

class CKeyFrameRequest;

class CMuxLateVideo
{
  public:
    // A new run of the channel: the next video unit sets the clock.
    void StartRun();
    void SetName(const std::string &strName) { m_Gate.SetName(strName); }
    // Whether a video unit with DTS lDts (90 kHz, before the delay) goes out,
    // lDelayMs being the delay its stamps carry and llNowUs the writer's
    // clock; a late run asks pKeyFrameRequest (null: nobody) for a key frame.
    bool Admit(ULONG lDts, ULONG lDelayMs, bool bKeyFrame, int64_t llNowUs, CKeyFrameRequest *pKeyFrameRequest);
    // For a unit that Admit let through: whether the clock has been set anew
    // since the run's first unit and no unit has told it yet. Reading clears
    // it.
    bool TakeNewTimeBase();
    // Whether the clock has been set anew and no unit has gone out to tell
    // the sender yet.
    bool IsNewTimeBaseOwed() const { return m_bNewTimeBaseOwed; }
    // The clock at llNowUs in 90 kHz ticks, delay included and not wrapped;
    // false before the run's first video unit has set it.
    bool GetClockTicks(int64_t llNowUs, int64_t *pllTicks) const;
    // The same for the clock as the sender has it: the one the run's first
    // unit set or the last unit that told it of a new time base
    // (TakeNewTimeBase).
    bool GetAnnouncedClockTicks(int64_t llNowUs, int64_t *pllTicks) const;

    uint64_t GetLeftOutCount() const { return m_Gate.GetLeftOutCount(); }
    uint64_t GetLateRunCount() const { return m_Gate.GetLateRunCount(); }

  private:
    static bool ClockTicks(const CTSProgramClock &clock, int64_t llNowUs, int64_t *pllTicks);

    CTSProgramClock m_Clock;
    CTSProgramClock m_AnnouncedClock;
    ULONG m_lDelayMs = 0;
    bool m_bRunStarted = false;
    bool m_bNewTimeBaseOwed = false;
    CLateVideoGate m_Gate;
};
