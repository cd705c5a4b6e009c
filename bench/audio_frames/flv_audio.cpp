/*
 * Counts the AAC raw frames among FLV tags, together with the frames missing between consecutive
 * time stamps. Tags before nFirstTag only advance the reference stamp.
 */
#include "flv_audio.h"

#include <cmath>

namespace {

const int FLV_AUDIO_AAC = 10;
const int AAC_RAW_FRAME = 1;
// About 21.33 ms per frame.
const double AAC_FRAME_MS = 1024 * 1000.0 / 48000;

} // namespace

void CountFlvAacFrames(const std::vector<FLV_TAG> &vecTags, size_t nFirstTag, FLV_AUDIO_FIGURES *pFigures)
{
    bool bHavePrevious = false;
    int64_t llPreviousMs = 0;
    for (size_t i = 0; i < vecTags.size(); ++i) {
        FLV_AUDIO_INFO audio;
        if (!CFlvReader::ParseAudio(vecTags[i], &audio) || FLV_AUDIO_AAC != audio.nFormat ||
            AAC_RAW_FRAME != audio.nPacketType)
            continue;
        const int64_t llStampMs = vecTags[i].dwTimeStamp;
        if (i >= nFirstTag) {
            ++pFigures->nFrames;
            // A step back is counted but adds no missing frames.
            if (bHavePrevious && llStampMs < llPreviousMs) {
                ++pFigures->nBackwards;
            } else if (bHavePrevious) {
                // A 64 ms step gives 64 / 21.33 = 3 frames, so 2 are missing. A 21 or 22 ms step
                // rounds to 1, so none are missing.
                const long long llStepFrames = std::llround((llStampMs - llPreviousMs) / AAC_FRAME_MS);
                pFigures->nMissingFrames += llStepFrames > 1 ? static_cast<int>(llStepFrames - 1) : 0;
            }
        }
        bHavePrevious = true;
        llPreviousMs = llStampMs;
    }
}
