// What becomes of an audio frame that a transport-stream output still holds
// when it sets its program clock anew. After the PCR that announces the new
// time base the receiver measures every time stamp against the new clock, so
// a frame the new clock has already passed would arrive late by up to the
// whole jump. Such a frame belongs to the old time base: it leaves ahead of
// the announcement, where the old clock carries it, provided that clock has
// not passed it either and it leads that clock by no more than any unit may;
// a frame neither clock can carry on time is dropped. A frame the new clock
// has not passed stays held for the new base.
//
// Both the per-channel packetiser and the card multiplex's writer apply it,
// each with its own clocks as its receiver has them.
#pragma once

#include <atomic>
#include <cstdint>

enum TIME_BASE_AUDIO {
    AUDIO_OF_NEW_BASE = 0,
    AUDIO_LEAVES_IN_OLD_BASE = 1,
    AUDIO_TOO_LATE = 2,
};

// llAudioClock: the frame's PTS as its receiver reads it; llOldClock and
// llNewClock: the receiver's clock now in the old and the new time base;
// llMaxLead: the furthest a unit may lead the clock. All 27 MHz.
TIME_BASE_AUDIO JudgeAudioAtNewTimeBase(int64_t llAudioClock, int64_t llOldClock, int64_t llNewClock,
                                        int64_t llMaxLead);

// For a hold of audio frames, oldest first, at a new time base: drops the
// frames at its front that neither base can carry on time (counted in
// *pnLeftOut) and tells whether its front frame then leaves in the old base.
// fnAudioClock gives a frame's PTS as its receiver reads it (27 MHz).
template <typename FRAMES, typename AUDIO_CLOCK>
bool FrontLeavesInOldBase(FRAMES &frames, const AUDIO_CLOCK &fnAudioClock, int64_t llOldClock, int64_t llNewClock,
                          int64_t llMaxLead, std::atomic<uint64_t> *pnLeftOut)
{
    while (!frames.empty()) {
        switch (JudgeAudioAtNewTimeBase(fnAudioClock(frames.front()), llOldClock, llNewClock, llMaxLead)) {
        case AUDIO_OF_NEW_BASE:
            return false;
        case AUDIO_LEAVES_IN_OLD_BASE:
            return true;
        case AUDIO_TOO_LATE:
            frames.pop_front();
            pnLeftOut->fetch_add(1, std::memory_order_relaxed);
            break;
        }
    }
    return false;
}
