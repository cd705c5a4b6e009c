/*
 * Records each encoded sample a channel hands over into a video or an audio list guarded by one
 * mutex. Each entry holds its time stamps converted from 90 kHz units to milliseconds, a key flag
 * and an FNV-1a hash of its payload. OnSample computes all of these before it takes the lock, so
 * only the append is locked. The getters return copies. CountPictureSteps sorts a copy of the
 * video list by presentation time and classifies each step between neighbours.
 */
#include "sample_log.h"

#include "stream/rtmp/annexb.h"
#include "stream/rtmp/audio_frame_header.h"
#include "stream/rtmp/hevc_record.h"
#include "stream/ts/ts_clock.h"

#include <algorithm>

uint64_t HashBytes(uint64_t llHash, const uint8_t *pData, size_t nLength)
{
    for (size_t i = 0; i < nLength; ++i) {
        llHash ^= pData[i];
        llHash *= 1099511628211ULL;
    }
    return llHash;
}

CSampleLog::CSampleLog(bool bHevc, bool bAAC) : m_bHevc(bHevc), m_bAAC(bAAC) {}

uint64_t CSampleLog::HashVideo(const tagSample &sample)
{
    // Only the video thread hashes video: the unit list needs no lock.
    static thread_local std::vector<NaluUnit> s_vecUnits;
    SplitAnnexB(sample.abySample, sample.lSampleLength, m_bHevc, s_vecUnits);
    uint64_t llHash = HASH_SEED;
    for (const NaluUnit &unit : s_vecUnits) {
        // Only the access unit delimiter is left out of the hash, and its type code depends on the
        // codec.
        if (unit.type != (m_bHevc ? static_cast<int>(HEVC_NAL_AUD) : static_cast<int>(H264_NAL_AUD)))
            llHash = HashBytes(llHash, unit.data, static_cast<size_t>(unit.size));
    }
    return llHash;
}

uint64_t CSampleLog::HashAudio(const tagSample &sample) const
{
    tagAudioFrameInfo info;
    const int nLength = static_cast<int>(sample.lSampleLength);
    // If the header does not parse, nHeader is 0 and the whole sample is hashed.
    const int nHeader = ParseAudioFrame(m_bAAC, sample.abySample, nLength, &info) ? info.nHeaderLength : 0;
    return HashBytes(HASH_SEED, sample.abySample + nHeader, static_cast<size_t>(nLength - nHeader));
}

void CSampleLog::OnSample(const tagSample *pSample, bool bVideo, void *pUserData)
{
    CSampleLog *pThis = static_cast<CSampleLog *>(pUserData);
    if (!pThis || !pSample)
        return;
    tagLoggedSample logged;
    // As the RTMP sender turns 90 kHz units into milliseconds.
    logged.dwTimeMs = static_cast<uint32_t>((bVideo ? pSample->lDecodeTimeStamp : pSample->lTimeStamp) / 90);
    logged.dwPtsMs = static_cast<uint32_t>(pSample->lTimeStamp / 90);
    // The low bit of FrameType marks a key frame, and audio samples are never key.
    logged.bKey = bVideo && (pSample->FrameType & 1) != 0;
    logged.llLoggedMs = MonotonicMs();
    logged.llHash = bVideo ? pThis->HashVideo(*pSample) : pThis->HashAudio(*pSample);
    std::lock_guard<std::mutex> lock(pThis->m_Mutex);
    (bVideo ? pThis->m_vecVideo : pThis->m_vecAudio).push_back(logged);
}

std::vector<tagLoggedSample> CSampleLog::GetVideo()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_vecVideo;
}

std::vector<tagLoggedSample> CSampleLog::GetAudio()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_vecAudio;
}

size_t CSampleLog::GetVideoCount()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_vecVideo.size();
}

PICTURE_STEPS CountPictureSteps(const std::vector<tagLoggedSample> &vecVideo, uint32_t dwPeriodMs)
{
    std::vector<tagLoggedSample> vecByPts(vecVideo);
    std::sort(vecByPts.begin(), vecByPts.end(),
              [](const tagLoggedSample &a, const tagLoggedSample &b) { return a.dwPtsMs < b.dwPtsMs; });
    PICTURE_STEPS steps;
    for (size_t i = 1; i < vecByPts.size(); ++i) {
        // Truncation to milliseconds moves a step by at most one.
        const uint32_t dwStep = vecByPts[i].dwPtsMs - vecByPts[i - 1].dwPtsMs;
        // With dwPeriodMs 40, steps of 39 to 41 count as regular. A step of 38 or less counts as
        // irregular, including a step of 0 from a duplicate time stamp.
        if (dwStep + 1 < dwPeriodMs) {
            ++steps.nIrregular;
        } else if (dwStep > dwPeriodMs + 1) {
            // Rounds to the nearest number of periods: a step of 120 gives (120+20)/40 = 3, so 2
            // pictures are missing.
            const int nMissing = static_cast<int>((dwStep + dwPeriodMs / 2) / dwPeriodMs) - 1;
            steps.nLost += nMissing;
            steps.vecLostAt.push_back({vecByPts[i].llLoggedMs, nMissing, vecByPts[i - 1].dwPtsMs, vecByPts[i].dwPtsMs});
        }
    }
    return steps;
}
