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
// Holds at most MAX_FRAMES (the oldest goes first). Not locked: the owner
// serialises the calls.
#pragma once

#include "foundation/values.h"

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
    // The oldest frame's PTS; false when none is held.
    bool GetOldestPTS(int64_t *pllPTS) const;
    size_t GetHeldCount() const { return m_dqFrames.size(); }

private:
    struct HeldFrame {
        std::vector<BYTE> vecData;
        int64_t llPTS;
    };
    std::deque<HeldFrame> m_dqFrames;
};
