/*
 * Reads the header at the start of one encoded audio frame, ADTS for AAC or the MPEG audio header
 * for MP3. It yields the sample rate, channels, header and frame lengths and, for AAC, the
 * two-byte AudioSpecificConfig. ParseAudioFrame picks the parser by the codec flag.
 */
#include "stream/rtmp/audio_frame_header.h"

static const int g_anAdtsSampleRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                            16000, 12000, 11025, 8000,  7350,  0,     0,     0};

bool ParseAdtsFrame(const uint8_t *pData, int nLength, tagAudioFrameInfo *pInfo)
{
    if (nullptr == pData || nullptr == pInfo || nLength < 7)
        return false;
    // Byte 0 and the mask 0xF6 check the 12 sync bits and require both layer bits to be 0; the ID
    // bit and the protection flag are not checked.
    if (0xFF != pData[0] || 0xF0 != (pData[1] & 0xF6))
        return false;
    const bool bProtectionAbsent = pData[1] & 1;
    const int nProfile = (pData[2] >> 6) & 3; // audio object type - 1
    const int nRateIndex = (pData[2] >> 2) & 0xF;
    const int nChannels = ((pData[2] & 1) << 2) | (pData[3] >> 6);
    const int nFrameLength = ((pData[3] & 3) << 11) | (pData[4] << 3) | (pData[5] >> 5);
    const int nHeaderLength = bProtectionAbsent ? 7 : 9;
    // Rate indexes 13 to 15 map to 0 and are refused, as is a frame or a buffer that is no longer
    // than the header.
    if (0 == g_anAdtsSampleRates[nRateIndex] || nFrameLength <= nHeaderLength || nLength <= nHeaderLength)
        return false;
    pInfo->nHeaderLength = nHeaderLength;
    pInfo->nFrameLength = nFrameLength < nLength ? nFrameLength : nLength;
    pInfo->nSampleRate = g_anAdtsSampleRates[nRateIndex];
    pInfo->nChannels = nChannels;
    const int nObjectType = nProfile + 1;
    // Example: profile 1 (object type 2), rate index 4 and 2 channels give 0x12 0x10.
    pInfo->abyAacConfig[0] = static_cast<uint8_t>((nObjectType << 3) | (nRateIndex >> 1));
    pInfo->abyAacConfig[1] = static_cast<uint8_t>(((nRateIndex & 1) << 7) | (nChannels << 3));
    return true;
}

bool ParseMp3Frame(const uint8_t *pData, int nLength, tagAudioFrameInfo *pInfo)
{
    if (nullptr == pData || nullptr == pInfo || nLength < 4)
        return false;
    if (0xFF != pData[0] || 0xE0 != (pData[1] & 0xE0))
        return false;
    const int nVersion = (pData[1] >> 3) & 3; // 0: 2.5, 2: 2, 3: 1
    const int nRateIndex = (pData[2] >> 2) & 3;
    // Version 1 and rate index 3 are reserved. MPEG-2 halves the MPEG-1 rate and MPEG-2.5 quarters
    // it, so index 1 under MPEG-2 gives 24000 Hz.
    if (1 == nVersion || 3 == nRateIndex)
        return false;
    static const int s_anRates[3] = {44100, 48000, 32000};
    int nRate = s_anRates[nRateIndex];
    if (2 == nVersion)
        nRate /= 2;
    else if (0 == nVersion)
        nRate /= 4;
    pInfo->nHeaderLength = 0;
    pInfo->nFrameLength = nLength;
    pInfo->nSampleRate = nRate;
    pInfo->nChannels = 3 == (pData[3] >> 6) ? 1 : 2;
    pInfo->abyAacConfig[0] = 0;
    pInfo->abyAacConfig[1] = 0;
    return true;
}

bool ParseAudioFrame(bool bAAC, const uint8_t *pData, int nLength, tagAudioFrameInfo *pInfo)
{
    return bAAC ? ParseAdtsFrame(pData, nLength, pInfo) : ParseMp3Frame(pData, nLength, pInfo);
}
