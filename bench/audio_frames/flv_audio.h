// The AAC frames of an FLV recording and those missing from it, read from
// the audio tags' time stamps (milliseconds): a step between consecutive
// frames longer than one frame of 1024 samples at 48 kHz, rounded to whole
// frames, misses the frames beyond the one expected.
#pragma once

#include "tools/flvread/flv_reader.h"

#include <cstddef>
#include <vector>

typedef struct tagFlvAudioFigures {
    int nFrames = 0;        // AAC raw frames (not sequence headers)
    int nMissingFrames = 0;
    int nBackwards = 0;     // steps whose stamp went back
} FLV_AUDIO_FIGURES;

// Adds the frames of the tags from nFirstTag on; the AAC frame before them,
// when there is one, is the reference of the first step.
void CountFlvAacFrames(const std::vector<FLV_TAG> &vecTags, size_t nFirstTag, FLV_AUDIO_FIGURES *pFigures);
