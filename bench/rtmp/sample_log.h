// What one channel's encoders produced: every encoded video and audio sample
// with the time stamps RTMP carries (milliseconds), its key-frame flag and a
// hash of the bytes an RTMP frame of it carries (video: its NAL units less
// the access unit delimiter; audio: the frame less its ADTS header).
#pragma once

#include "foundation/values.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

typedef struct tagLoggedSample {
    uint32_t dwTimeMs = 0; // video: decode time stamp; audio: time stamp
    uint32_t dwPtsMs = 0;  // presentation time stamp
    int64_t llLoggedMs = 0; // MonotonicMs when the encoder handed it over
    bool bKey = false;
    uint64_t llHash = 0;
} LOGGED_SAMPLE, *PLOGGED_SAMPLE;

// FNV-1a over the bytes, continuing from llHash.
uint64_t HashBytes(uint64_t llHash, const uint8_t *pData, size_t nLength);
const uint64_t HASH_SEED = 14695981039346656037ULL;

class CSampleLog
{
public:
    CSampleLog(bool bHevc, bool bAAC);

    // The channel driver's sample hook; pUserData is the log.
    static void OnSample(const tagSample *pSample, bool bVideo, void *pUserData);

    std::vector<tagLoggedSample> GetVideo();
    std::vector<tagLoggedSample> GetAudio();
    size_t GetVideoCount();

private:
    uint64_t HashVideo(const tagSample &sample);
    uint64_t HashAudio(const tagSample &sample) const;

    const bool m_bHevc;
    const bool m_bAAC;
    std::mutex m_Mutex;
    std::vector<tagLoggedSample> m_vecVideo;
    std::vector<tagLoggedSample> m_vecAudio;
};

// How the pictures reached the encoder, from the sorted presentation time
// stamps of its video samples: pictures left out (a step of several frame
// periods) and pictures taken twice or out of step (a step shorter than one).
typedef struct tagPictureGap {
    int64_t llLoggedMs = 0;   // MonotonicMs when the picture after it was handed over
    int nMissing = 0;         // pictures missing in it
    uint32_t dwFromPtsMs = 0; // the presentation times on either side: on the
    uint32_t dwToPtsMs = 0;   // simulated card, its clock (monotonic milliseconds)
} PICTURE_GAP, *PPICTURE_GAP;

typedef struct tagPictureSteps {
    int nLost = 0;
    int nIrregular = 0;
    std::vector<PICTURE_GAP> vecLostAt;
} PICTURE_STEPS, *PPICTURE_STEPS;

PICTURE_STEPS CountPictureSteps(const std::vector<tagLoggedSample> &vecVideo, uint32_t dwPeriodMs);
