#include "encode/audio/adts_header.h"

namespace {

// Index order of the sampling_frequency_index field.
const ULONG ADTS_SAMPLE_RATES[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                   22050, 16000, 12000, 11025, 8000,  7350};
const int ADTS_SAMPLE_RATE_NUM = sizeof(ADTS_SAMPLE_RATES) / sizeof(ADTS_SAMPLE_RATES[0]);

const int ADTS_PROFILE_LC = 1;            // audio object type 2 (LC) minus 1
const int ADTS_BUFFER_FULLNESS_VBR = 0x7FF;

} // namespace

int GetAdtsSampleRateIndex(ULONG lSampleRate)
{
    for (int i = 0; i < ADTS_SAMPLE_RATE_NUM; ++i) {
        if (ADTS_SAMPLE_RATES[i] == lSampleRate)
            return i;
    }
    return -1;
}

ULONG GetAdtsSampleRate(int nIndex)
{
    if (nIndex < 0 || nIndex >= ADTS_SAMPLE_RATE_NUM)
        return 0;
    return ADTS_SAMPLE_RATES[nIndex];
}

bool WriteAdtsHeader(PBYTE pHeader, ULONG lSampleRate, int nChannels, int nPayloadBytes)
{
    const int nRateIndex = GetAdtsSampleRateIndex(lSampleRate);
    if (nullptr == pHeader || nRateIndex < 0 || nChannels < 1 || nChannels > 7 || nPayloadBytes < 0 ||
        nPayloadBytes > ADTS_MAX_FRAME_BYTES - ADTS_HEADER_SIZE)
        return false;

    const unsigned nFrameBytes = unsigned(nPayloadBytes + ADTS_HEADER_SIZE);
    // syncword 0xFFF, ID 0 (MPEG-4), layer 0, protection_absent 1
    pHeader[0] = 0xFF;
    pHeader[1] = 0xF1;
    // profile, sampling_frequency_index, private_bit 0, channel_configuration (high bit)
    pHeader[2] = BYTE((ADTS_PROFILE_LC << 6) | (nRateIndex << 2) | (nChannels >> 2));
    // channel_configuration (low bits), original/home/copyright bits 0, frame length (bits 12-11)
    pHeader[3] = BYTE(((nChannels & 3) << 6) | (nFrameBytes >> 11));
    pHeader[4] = BYTE((nFrameBytes >> 3) & 0xFF);
    pHeader[5] = BYTE(((nFrameBytes & 7) << 5) | (ADTS_BUFFER_FULLNESS_VBR >> 6));
    // buffer fullness (low bits), one raw data block (field value 0)
    pHeader[6] = BYTE((ADTS_BUFFER_FULLNESS_VBR & 0x3F) << 2);
    return true;
}
