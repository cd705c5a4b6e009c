/*
 * Parses ADTS and MPEG audio frame headers into each frame's byte length, sample count and rate.
 * ReadAudioPayload then walks a PES payload frame by frame, summing play time in 90 kHz ticks. The
 * parser is chosen from the first header and used for every later frame. The walk stops at the
 * first position without a valid header.
 */
#include "tools/tscheck/audio_frames.h"

namespace {

const int ADTS_HEADER_BYTES = 7;
const int AAC_FRAME_SAMPLES = 1024;
const int ADTS_SAMPLE_RATES[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                   16000, 12000, 11025, 8000,  7350,  0,     0,     0};

const int MPEG_HEADER_BYTES = 4;
// Bit rates in kbit/s by [MPEG-1 or not][layer 1, 2, 3 - 1][index].
const int MPEG_KBPS[2][3][16] = {
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
};
const int MPEG1_SAMPLE_RATES[4] = {44100, 48000, 32000, 0};

} // namespace

bool ReadAdtsFrame(const uint8_t *p, size_t nLeft, AUDIO_FRAME_INFO *pInfo)
{
    // The second-byte mask keeps the last four sync bits and the two layer bits, which must be
    // zero; the version and protection bits are not checked.
    if (nLeft < ADTS_HEADER_BYTES || 0xFF != p[0] || 0xF0 != (p[1] & 0xF6))
        return false;
    const int nRate = ADTS_SAMPLE_RATES[(p[2] >> 2) & 0x0F];
    // The frame length is 13 bits spread over bytes 3 to 5; a length below the 7-byte header would
    // stop the caller's loop from moving forward, so it is rejected here.
    const size_t nLength = (static_cast<size_t>(p[3] & 0x03) << 11) | (static_cast<size_t>(p[4]) << 3) | (p[5] >> 5);
    if (0 == nRate || nLength < ADTS_HEADER_BYTES)
        return false;
    pInfo->nLength = nLength;
    pInfo->nSamples = AAC_FRAME_SAMPLES * ((p[6] & 0x03) + 1); // raw data blocks in the frame
    pInfo->nSampleRate = nRate;
    return true;
}

bool ReadMpegAudioFrame(const uint8_t *p, size_t nLeft, AUDIO_FRAME_INFO *pInfo)
{
    if (nLeft < MPEG_HEADER_BYTES || 0xFF != p[0] || 0xE0 != (p[1] & 0xE0))
        return false;
    const int nVersion = (p[1] >> 3) & 0x03; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const int nLayer = 4 - ((p[1] >> 1) & 0x03); // 1, 2, 3; 4 is reserved
    const int nRateIndex = (p[2] >> 2) & 0x03;
    if (1 == nVersion || 4 == nLayer || 3 == nRateIndex)
        return false;
    const bool bMpeg1 = 3 == nVersion;
    const int nKbps = MPEG_KBPS[bMpeg1 ? 1 : 0][nLayer - 1][p[2] >> 4];
    if (0 == nKbps)
        return false;
    // The rate comes from the MPEG-1 table, halved for MPEG-2 and quartered for MPEG-2.5; index 1
    // gives 48000 for MPEG-1, 24000 for MPEG-2 and 12000 for MPEG-2.5.
    const int nRate = MPEG1_SAMPLE_RATES[nRateIndex] / (bMpeg1 ? 1 : (2 == nVersion ? 2 : 4));
    const int nPadding = (p[2] >> 1) & 0x01;
    if (1 == nLayer) {
        pInfo->nSamples = 384;
        pInfo->nLength = static_cast<size_t>((12 * nKbps * 1000 / nRate + nPadding) * 4);
    } else {
        // MPEG-2 and 2.5 layer III frames hold half the samples.
        pInfo->nSamples = 3 == nLayer && !bMpeg1 ? 576 : 1152;
        // Evaluated left to right in integers: MPEG-1 layer III at 128 kbit/s and 44100 Hz gives
        // 144*128*1000/44100 = 417 bytes, plus one with padding.
        pInfo->nLength = static_cast<size_t>(pInfo->nSamples / 8 * nKbps * 1000 / nRate + nPadding);
    }
    pInfo->nSampleRate = nRate;
    return true;
}

bool ReadAudioPayload(const uint8_t *pPayload, size_t nLength, AUDIO_PAYLOAD_TIME *pTime)
{
    // An ADTS header's layer bits are 00, which MPEG audio reserves.
    AUDIO_FRAME_INFO info;
    // The first call's output is discarded because the loop reads the first frame again with the
    // chosen parser.
    bool (*pfnRead)(const uint8_t *, size_t, AUDIO_FRAME_INFO *) =
        ReadAdtsFrame(pPayload, nLength, &info) ? ReadAdtsFrame : ReadMpegAudioFrame;
    *pTime = AUDIO_PAYLOAD_TIME();
    // The walk ends at the payload's end or at the first position that does not parse; only the
    // header must fit, so a last frame whose length runs past the payload is still counted.
    for (size_t nPos = 0; nPos < nLength && pfnRead(pPayload + nPos, nLength - nPos, &info); nPos += info.nLength) {
        // Truncated to whole ticks: an AAC frame of 1024 samples is 1920 ticks at 48000 Hz and
        // 2089 at 44100 Hz.
        const int64_t llTicks = static_cast<int64_t>(info.nSamples) * 90000 / info.nSampleRate;
        if (0 == pTime->nFrames)
            pTime->llFrameTicks = llTicks;
        ++pTime->nFrames;
        pTime->llTicks += llTicks;
    }
    // False when no frame was found, in which case *pTime stays zeroed from the reset above.
    return pTime->nFrames > 0;
}
