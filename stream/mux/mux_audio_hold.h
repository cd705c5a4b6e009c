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
// Holds at most MAX_FRAMES (the oldest goes first). Not locked: the owner
// serialises the calls.
#pragma once

#include "foundation/values.h"

#include <cstddef>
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

    void Clear();
    // Keeps a copy of one audio sample (header and payload) with the delay
    // its time stamps get.
    void Hold(const tagSample *pSample, ULONG lDelayMs);
    // The oldest held sample whose PTS is at most lVideoDTS + LEAD_TICKS, as
    // a whole sample record; false when none is due.
    bool TakeDue(ULONG lVideoDTS, std::vector<BYTE> *pvecRecord, ULONG *plDelayMs);

private:
    struct HeldFrame {
        std::vector<BYTE> vecRecord;
        ULONG lDelayMs;
    };
    std::deque<HeldFrame> m_dqFrames;
};
