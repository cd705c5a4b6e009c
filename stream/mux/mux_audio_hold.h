// The audio of one program of the card multiplex, held until the video of
// its time has entered the multiplex. The audio encoder delivers a frame
// within milliseconds; the video of the same instant leaves the video
// encoder much later (seconds later with H.265 on a busy machine), and the
// program's clock follows its video's PCRs. Written into its pool at once,
// the audio would reach the receiver that far ahead of the clock, more than
// its buffer holds. So a frame waits here until a video sample whose DTS is
// at most LEAD_TICKS before its PTS has come, and the audio and video of one
// instant enter their pools together.
//
// A frame that comes due after the program's clock has passed its time (the
// video of its time was held up for longer than the clock's headroom, or
// never came) would reach the receiver after it should have been played: it
// is left out and counted.
//
// When the program's clock is set anew, the frames the new clock has already
// passed belong to the old time base: they enter their pool ahead of the
// unit that announces the new one, or are left out where the old clock
// cannot carry them either (see JudgeAudioAtNewTimeBase).
//
// Holds at most MAX_FRAMES (the oldest goes first). Not locked: the owner
// serialises the calls; the count may be read from any thread.
#pragma once

#include "foundation/values.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

class CMuxAudioHold
{
public:
    // About 40 seconds of AAC at 48 kHz.
    static const size_t MAX_FRAMES = 2000;
    // How far (90 kHz) an audio frame may begin after the DTS of the video
    // that releases it: 100 ms.
    static const ULONG LEAD_TICKS = 9000;

    // Empties the hold; the count starts at 0 (a new run of the channel).
    void Clear();
    // Keeps a copy of one audio sample (header and payload) with the delay
    // its time stamps get.
    void Hold(const tagSample *pSample, ULONG lDelayMs);
    // The oldest held sample whose PTS is at most llVideoDTS + LEAD_TICKS, as
    // a whole sample record; false when none is due. Stamps are compared
    // signed: a reordering encoder's first DTS may be below 0. A due frame
    // whose PTS, delay included, is below llPassedBefore (90 kHz) is left out
    // on the way.
    bool TakeDue(int64_t llVideoDTS, int64_t llPassedBefore, std::vector<BYTE> *pvecRecord, ULONG *plDelayMs);

    // At a new time base: the oldest held sample when the old base takes
    // it, its PTS (delay included) judged in 27 MHz against llOldClock and
    // llNewClock (the program's two clocks now, delay included) and
    // llMaxLead; frames too late for either base are left out on the way.
    // False when the oldest frame is of the new base or none is held.
    bool TakeOldBase(int64_t llOldClock, int64_t llNewClock, int64_t llMaxLead, std::vector<BYTE> *pvecRecord,
                     ULONG *plDelayMs);

    // Frames left out since the last Clear.
    uint64_t GetLeftOutCount() const { return m_nLeftOut.load(std::memory_order_relaxed); }

private:
    struct HeldFrame {
        std::vector<BYTE> vecRecord;
        ULONG lDelayMs;
    };
    // Moves the oldest frame out.
    void TakeFront(std::vector<BYTE> *pvecRecord, ULONG *plDelayMs);
    // The PTS of a held frame with its delay, 90 kHz.
    static int64_t DelayedPts(const HeldFrame &frame);

    std::deque<HeldFrame> m_dqFrames;
    std::atomic<uint64_t> m_nLeftOut{0};
};
