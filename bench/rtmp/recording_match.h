// One channel's nginx recording held against what its encoders produced:
// every recorded video and audio frame is looked up by its time stamp among
// the produced samples (the recording's time base is found from its first
// video frame) and must carry that sample's bytes.
#pragma once

#include "sample_log.h"

#include <string>
#include <vector>

typedef struct tagStreamMatch {
    int nProduced = 0; // produced from the first recorded sample on
    int nRecorded = 0; // recorded frames that are produced samples
    int nMissing = 0;  // produced between the first and the last recorded one, not recorded
    int nForeign = 0;  // recorded frames that match no produced sample
    int nTail = 0;     // produced after the last recorded one: in flight when the channel stopped
} STREAM_MATCH, *PSTREAM_MATCH;

typedef struct tagRecordingMatch {
    std::string strError; // empty when the recording was read and aligned
    STREAM_MATCH video;
    STREAM_MATCH audio;
} RECORDING_MATCH, *PRECORDING_MATCH;

RECORDING_MATCH MatchRecording(const std::string &strFile, const std::vector<tagLoggedSample> &vecVideo,
                               const std::vector<tagLoggedSample> &vecAudio);
