// Holds audio frames back by a number of frames: once primed, every arriving
// frame releases the oldest one, which goes out with the arriving frame's
// time stamp.
#pragma once

#include <cstdint>
#include <vector>

typedef struct tagAudioPacketData {
    uint8_t m_abyAudioData[2048]; // one encoded frame as received
    int m_nDataSize;
} AUDIO_PACKET_DATA, *PAUDIO_PACKET_DATA;

const int AUDIO_DELAY_RING_SLOTS = 1200;
// The largest delay keeps one slot free, so a primed ring still holds back.
const int AUDIO_DELAY_MAX_FRAMES = AUDIO_DELAY_RING_SLOTS - 1;

class CAudioDelayRing
{
public:
    CAudioDelayRing();

    // Delay in frames from milliseconds: ms / 21 - 2 (AAC) or ms / 24 - 2
    // (MP3); 0 when ms / 21 (ms / 24) is below 2; at most the largest delay.
    static int FramesForDelay(unsigned int dwAudioDelayMs, bool bAAC);
    void SetDelayFrames(int nFrames);
    int GetDelayFrames() const { return m_nCacheAudioSampleCount; }
    void Reset();

    // Stores the frame. Returns the frame to send now (valid until the next
    // call), or null while the ring is filling. A frame larger than a slot is
    // refused: null with *pbRefused set.
    const tagAudioPacketData *Push(const uint8_t *pData, int nLength, bool *pbRefused);

private:
    std::vector<tagAudioPacketData> m_aAudioPacketData;
    int m_nWirteAudioPacketIndex;
    int m_nReadAudioPacketIndex;
    int m_nCacheAudioSampleCount;
    int m_nBufferAudioSampleCount;
    bool m_bSendAudioPacket;
};
