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
// of the moment. The audio that comes while the run waits is kept (the video
// of a time leaves the encoder somewhat later than its audio) and handed
// back from the start frame's time on once the run starts. Not locked: its
// owner serialises the calls.
#pragma once

#include "foundation/values.h"

#include <deque>
#include <vector>

class CChannelStartGate
{
public:
    // Video time a channel's program waits for its audio to settle.
    static const ULONG MAX_SETTLE_WAIT_TICKS = 5 * 90000;
    // Audio frames that begin up to this much before the first video frame
    // (half an AAC frame) still join.
    static const ULONG AUDIO_START_SLACK_TICKS = 960;
    // Audio frames kept while the run waits: thirty seconds of AAC, as the
    // start frame of an H.265 channel on a busy machine can leave its
    // encoder that long after its audio (with less, the program's audio
    // would begin seconds after its video).
    static const size_t HELD_AUDIO_MAX = 1400;

    // A new run of the channel: the program waits for its start again.
    void StartRun();
    // The next start takes the delay in force then.
    void ForgetDelay() { m_bHaveDelay = false; }

    // A video sample with PTS lPts (90 kHz, before any delay); bSettled and
    // lDelayMs are the channel's audio state and delay now. True when it goes
    // into the multiplex, with the delay to add in *plDelayMs.
    bool AdmitVideo(ULONG lPts, bool bKeyFrame, bool bSettled, ULONG lDelayMs, ULONG *plDelayMs);
    // An audio sample; true when it goes in, with the delay to add. While the
    // run waits for its start a copy is kept.
    bool AdmitAudio(const tagSample *pSample, ULONG lDelayMs, ULONG *plDelayMs);
    // Once AdmitVideo has started the run: the audio kept from the start
    // frame's time on, oldest first, each a whole sample record; the rest is
    // let go.
    std::vector<std::vector<BYTE>> TakeHeldAudio();

    bool IsStarted() const { return m_bStarted; }

private:
    bool m_bRunAnnounced = false;
    bool m_bStarted = false;
    ULONG m_lStartPts = 0;
    bool m_bHaveDelay = false;
    ULONG m_lDelayMs = 0;
    bool m_bWaiting = false;
    ULONG m_lFirstWaitPts = 0;
    std::deque<std::vector<BYTE>> m_dqHeldAudio;
};
