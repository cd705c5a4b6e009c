/*
 * Delays audio by a fixed number of frames in a ring of 1200 copied frames. SetDelayFrames clamps
 * the delay and restarts priming. Push stores each frame at the write index and, once a delay's
 * worth of frames is stored, returns the slot at the read index, so reading trails writing by the
 * delay.
 */
#include "stream/rtmp/audio_delay_ring.h"

#include <cstring>

CAudioDelayRing::CAudioDelayRing()
    : m_aAudioPacketData(AUDIO_DELAY_RING_SLOTS), m_nWirteAudioPacketIndex(0), m_nReadAudioPacketIndex(0),
      m_nCacheAudioSampleCount(0), m_nBufferAudioSampleCount(0), m_bSendAudioPacket(false)
{
}

// Example: 500 ms of AAC gives 500 / 21 = 23, minus 2 is 21 frames; 30 ms gives 1, which is below
// 2, so 0.
int CAudioDelayRing::FramesForDelay(unsigned int dwAudioDelayMs, bool bAAC)
{
    const unsigned int nFrames = dwAudioDelayMs / (bAAC ? 21 : 24);
    if (nFrames < 2)
        return 0;
    return nFrames - 2 > static_cast<unsigned int>(AUDIO_DELAY_MAX_FRAMES) ? AUDIO_DELAY_MAX_FRAMES
                                                                             : static_cast<int>(nFrames - 2);
}

void CAudioDelayRing::SetDelayFrames(int nFrames)
{
    m_nCacheAudioSampleCount = nFrames < 0 ? 0 : (nFrames > AUDIO_DELAY_MAX_FRAMES ? AUDIO_DELAY_MAX_FRAMES : nFrames);
    Reset();
}

void CAudioDelayRing::Reset()
{
    m_nWirteAudioPacketIndex = 0;
    m_nReadAudioPacketIndex = 0;
    m_nBufferAudioSampleCount = 0;
    m_bSendAudioPacket = false;
}

const tagAudioPacketData *CAudioDelayRing::Push(const uint8_t *pData, int nLength, bool *pbRefused)
{
    *pbRefused = nullptr == pData || nLength <= 0 ||
                 nLength > static_cast<int>(sizeof(m_aAudioPacketData[0].m_abyAudioData));
    if (*pbRefused)
        return nullptr;
    tagAudioPacketData &slot = m_aAudioPacketData[static_cast<size_t>(m_nWirteAudioPacketIndex)];
    std::memcpy(slot.m_abyAudioData, pData, static_cast<size_t>(nLength));
    slot.m_nDataSize = nLength;
    m_nWirteAudioPacketIndex = (m_nWirteAudioPacketIndex + 1) % AUDIO_DELAY_RING_SLOTS;
    // Priming ends on the push that brings the count up to the delay, or on the first push when
    // the delay is 0. That push still returns null, and the next push releases slot 0.
    if (!m_bSendAudioPacket) {
        if (++m_nBufferAudioSampleCount < m_nCacheAudioSampleCount)
            return nullptr;
        m_bSendAudioPacket = true;
        return nullptr;
    }
    const tagAudioPacketData *pOut = &m_aAudioPacketData[static_cast<size_t>(m_nReadAudioPacketIndex)];
    m_nReadAudioPacketIndex = (m_nReadAudioPacketIndex + 1) % AUDIO_DELAY_RING_SLOTS;
    return pOut;
}
