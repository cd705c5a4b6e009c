/*
 * Stateless arithmetic: a sample rate read from the spacing of capture blocks, truncated frame
 * durations, a capped audio-to-video gap, that gap rounded to whole frames, and a settle end that
 * saturates instead of wrapping.
 */
#include "encode/audio/audio_timing.h"

#include <algorithm>

namespace {

// Measured frames per second that count as one of the two capture rates.
struct tagSampleRateBand {
    ULONG lMinRate;
    ULONG lMaxRate;
    ULONG lSampleRate;
};

const tagSampleRateBand SAMPLE_RATE_BANDS[] = {
    {45000, 50999, 48000},
    {42001, 44999, 44100},
};

} // namespace

ULONG ReadSampleRate(ULONG lBytes, ULONG lGapUs)
{
    if (0 == lGapUs)
        return 0;
    // A gap so large that the product would overflow reads as a very low rate.
    if (lGapUs > ~ULONG(0) / PCM_BYTES_PER_SAMPLE_FRAME || lBytes > ~ULONG(0) / 1000000)
        return 0;
    // lRate is measured sample frames per second. For example, 4096 bytes arriving 21333 us after
    // the last block give 4096000000 / 85332 = 48000, which falls inside the first band.
    const ULONG lRate = lBytes * 1000000 / (lGapUs * PCM_BYTES_PER_SAMPLE_FRAME);
    for (const tagSampleRateBand &band : SAMPLE_RATE_BANDS) {
        if (lRate >= band.lMinRate && lRate <= band.lMaxRate)
            return band.lSampleRate;
    }
    return 0;
}

ULONG GetFrameDurationUs(ULONG nSamples, ULONG lSampleRate)
{
    if (0 == lSampleRate)
        return 0;
    return nSamples * 1000000 / lSampleRate;
}

ULONG GetAudioVideoGapUs(ULONG lAudioTimeUs, ULONG lVideoTimeUs)
{
    if (lAudioTimeUs <= lVideoTimeUs)
        return 0;
    return std::min(lAudioTimeUs - lVideoTimeUs, MAX_AUDIO_VIDEO_GAP_US);
}

unsigned int GetHoldBackFrames(ULONG lGapUs, ULONG lFrameDurationUs)
{
    if (0 == lFrameDurationUs)
        return 0;
    const ULONG lRemainderUs = lGapUs % lFrameDurationUs;
    // Rounds half up. With 24000 us frames, a gap of 40000 gives 1 whole frame, and the remainder
    // of 16000 is at or above 12000, so the result is 2. A gap of 30000 leaves 6000 and stays at
    // 1.
    const ULONG lFrames = lGapUs / lFrameDurationUs + (lRemainderUs >= lFrameDurationUs - lFrameDurationUs / 2 ? 1 : 0);
    return static_cast<unsigned int>(lFrames);
}

ULONG GetSettleEndUs(ULONG lFirstReadingUs)
{
    if (lFirstReadingUs > ~ULONG(0) - AUDIO_VIDEO_SETTLE_US)
        return ~ULONG(0);
    return lFirstReadingUs + AUDIO_VIDEO_SETTLE_US;
}
