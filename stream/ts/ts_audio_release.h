// The audio of a per-channel transport stream, held until its time. The
// audio encoder delivers a frame within milliseconds of its capture; the
// video of the same instant leaves the video encoder much later (B frames,
// look-ahead, and seconds more on a busy machine with H.265), and the
// output's program clock follows the video. Sent at once, the audio would
// reach the receiver that much ahead of the clock, more than its buffer
// holds. So each frame waits here until the program clock has come within
// the video's own lead of its PTS, and the audio and video of one instant
// leave together.
//
// When the program clock is set anew, the frames the new clock has already
// passed belong to the old time base: they leave ahead of its announcement,
// or are dropped where the old clock cannot carry them either (see
// JudgeAudioAtNewTimeBase).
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

class CTSAudioRelease
{
public:
    // About 40 seconds of AAC at 48 kHz.
    static const size_t MAX_FRAMES = 2000;

    void Clear();
    // Keeps one frame with its PTS (90 kHz); an empty one is not kept.
    void Hold(std::vector<BYTE> &&vecData, int64_t llPTS);
    // Takes the oldest frame when its PTS is at most llDuePTS; false when
    // none is due.
    bool TakeDue(int64_t llDuePTS, std::vector<BYTE> *pvecData, int64_t *pllPTS);
    // At a new time base: the oldest frame when the old base takes it, its
    // PTS judged in 27 MHz against llOldClock and llNewClock (the two
    // clocks now, in the frames' own stamps) and llMaxLead; frames too late
    // for either base are dropped and counted on the way. False when the
    // oldest frame is of the new base or none is held.
    bool TakeOldBase(int64_t llOldClock, int64_t llNewClock, int64_t llMaxLead, std::vector<BYTE> *pvecData,
                     int64_t *pllPTS);
    // Frames dropped by TakeOldBase since the last Clear.
    uint64_t GetLeftOutCount() const { return m_nLeftOut.load(std::memory_order_relaxed); }
    // The oldest frame's PTS; false when none is held.
    bool GetOldestPTS(int64_t *pllPTS) const;
    size_t GetHeldCount() const { return m_dqFrames.size(); }

private:
    struct HeldFrame {
        std::vector<BYTE> vecData;
        int64_t llPTS;
    };
    // Moves the oldest frame out.
    void TakeFront(std::vector<BYTE> *pvecData, int64_t *pllPTS);

    std::deque<HeldFrame> m_dqFrames;
    std::atomic<uint64_t> m_nLeftOut{0};
};
