// Where one channel's program starts in a transport stream, and the delay its
// time stamps carry there. A run of the channel, once announced, starts at
// the first video key frame after the channel's audio hold-back has settled
// (or, for a channel whose audio never settles, once MAX_SETTLE_WAIT_TICKS of
// video have gone by): the encoder's first frames, which leave it late, do not
// set the program's clock, and the audio, held back by then, joins from that
// frame's time on. The delay in force at the first start holds until it is
// forgotten (the card multiplex forgets at the start of its own run), so
// neither a settling hold-back nor a restart of the channel moves the
// program's time base. Samples of a run never announced (the card
// multiplex's pools fed by anything else) pass as they come, with the delay
// of the moment. Not locked: its owner serialises the calls.
#pragma once

#include "foundation/values.h"

class CChannelStartGate
{
public:
    // Video time a channel's program waits for its audio to settle.
    static const ULONG MAX_SETTLE_WAIT_TICKS = 5 * 90000;
    // Audio frames that begin up to this much before the first video frame
    // (half an AAC frame) still join.
    static const ULONG AUDIO_START_SLACK_TICKS = 960;

    // A new run of the channel: the program waits for its start again.
    void StartRun();
    // The next start takes the delay in force then.
    void ForgetDelay() { m_bHaveDelay = false; }

    // A video sample with PTS lPts (90 kHz, before any delay); bSettled and
    // lDelayMs are the channel's audio state and delay now. True when it goes
    // into the multiplex, with the delay to add in *plDelayMs.
    bool AdmitVideo(ULONG lPts, bool bKeyFrame, bool bSettled, ULONG lDelayMs, ULONG *plDelayMs);
    // An audio sample; true when it goes in, with the delay to add.
    bool AdmitAudio(ULONG lPts, ULONG lDelayMs, ULONG *plDelayMs) const;

    bool IsStarted() const { return m_bStarted; }

private:
    bool m_bRunAnnounced = false;
    bool m_bStarted = false;
    ULONG m_lStartPts = 0;
    bool m_bHaveDelay = false;
    ULONG m_lDelayMs = 0;
    bool m_bWaiting = false;
    ULONG m_lFirstWaitPts = 0;
};
