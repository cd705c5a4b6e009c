// The headers of the encoded audio frames the RTMP client receives: ADTS in
// front of every AAC frame, the MPEG audio frame header of MP3.
#pragma once

#include <cstdint>

typedef struct tagAudioFrameInfo {
    int nHeaderLength;       // bytes to strip in front of the raw frame (ADTS: 7 or 9; MP3: 0)
    int nFrameLength;        // header and raw frame, as the header states (clamped to the buffer)
    int nSampleRate;         // Hz
    int nChannels;
    uint8_t abyAacConfig[2]; // AudioSpecificConfig of an AAC frame
} AUDIO_FRAME_INFO, *PAUDIO_FRAME_INFO;

// An ADTS frame at the start of the buffer; false when the header is not a
// valid ADTS header or the frame holds no payload.
bool ParseAdtsFrame(const uint8_t *pData, int nLength, tagAudioFrameInfo *pInfo);

// An MPEG-1/2 layer III frame header at the start of the buffer.
bool ParseMp3Frame(const uint8_t *pData, int nLength, tagAudioFrameInfo *pInfo);

bool ParseAudioFrame(bool bAAC, const uint8_t *pData, int nLength, tagAudioFrameInfo *pInfo);
