// The audio frames of an elementary stream as a receiver counts them: ADTS
// (AAC) and MPEG audio (MP1, MP2, MP3) frame headers give each frame's length
// and the time it plays, so a PES unit's duration follows from its payload.
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct tagAudioFrameInfo {
    size_t nLength = 0;   // bytes of the whole frame, header included
    int nSamples = 0;     // samples per channel it plays
    int nSampleRate = 0;  // Hz
} AUDIO_FRAME_INFO;

// The ADTS frame whose header starts at p; false when there is none.
bool ReadAdtsFrame(const uint8_t *p, size_t nLeft, AUDIO_FRAME_INFO *pInfo);
// The MPEG audio frame whose header starts at p; false when there is none
// (free-format frames included: their length is not in the header).
bool ReadMpegAudioFrame(const uint8_t *p, size_t nLeft, AUDIO_FRAME_INFO *pInfo);

// What the frames of an audio PES unit's payload play, in 90 kHz ticks.
typedef struct tagAudioPayloadTime {
    int nFrames = 0;
    int64_t llTicks = 0;      // all of them
    int64_t llFrameTicks = 0; // the first one
} AUDIO_PAYLOAD_TIME;

// Reads the frames one after the other from the start of an audio PES
// payload (the elementary stream after the PES header): AAC in ADTS or MPEG
// audio, told apart by their headers (a stream's PMT may name the other).
// False when the payload does not begin with a frame of either kind.
bool ReadAudioPayload(const uint8_t *pPayload, size_t nLength, AUDIO_PAYLOAD_TIME *pTime);
