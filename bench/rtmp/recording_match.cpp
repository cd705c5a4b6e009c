/*
 * Holds an FLV recording against the encoders' logged samples. MatchRecording reads the tags and
 * hashes each coded frame. It anchors the recording's time stamps to the logged ones through its
 * first video frame, which must carry the same bytes as a logged key frame. MatchStream then pairs
 * each recorded frame with an unpaired logged sample at the shifted time with the same hash, and
 * counts what stays unpaired. First and last matches are indices into the log, so the counts
 * assume the log is in the order the samples were produced.
 */
#include "recording_match.h"

#include "tools/flvread/flv_reader.h"

#include <algorithm>
#include <cstdint>
#include <map>

namespace {

// One recorded frame: its time stamp and the hash of what it carries.
typedef struct tagRecordedFrame {
    uint32_t dwTimeMs;
    uint64_t llHash;
} RECORDED_FRAME;

STREAM_MATCH MatchStream(const std::vector<tagRecordedFrame> &vecFrames,
                         const std::vector<tagLoggedSample> &vecProduced, int64_t llOffsetMs)
{
    STREAM_MATCH match;
    // Several video samples may share a decode time stamp (the encoder keeps
    // it from running backwards): every candidate is tried.
    std::multimap<uint32_t, size_t> mapByTime;
    for (size_t i = 0; i < vecProduced.size(); ++i)
        mapByTime.emplace(vecProduced[i].dwTimeMs, i);
    // Marks paired samples, so two recorded frames with the same time and bytes cannot both claim
    // one sample.
    std::vector<bool> vecRecorded(vecProduced.size(), false);
    long long llFirst = -1;
    long long llLast = -1;
    for (const tagRecordedFrame &frame : vecFrames) {
        long long llFound = -1;
        // With offset 1000, a frame recorded at 40 ms looks among the samples logged at 1040 ms.
        const auto range = mapByTime.equal_range(static_cast<uint32_t>(frame.dwTimeMs + llOffsetMs));
        for (auto it = range.first; it != range.second && llFound < 0; ++it) {
            if (!vecRecorded[it->second] && vecProduced[it->second].llHash == frame.llHash)
                llFound = static_cast<long long>(it->second);
        }
        if (llFound < 0) {
            ++match.nForeign;
            continue;
        }
        vecRecorded[static_cast<size_t>(llFound)] = true;
        ++match.nRecorded;
        // llFirst and llLast are indices into vecProduced, not times.
        llFirst = llFirst < 0 ? llFound : std::min(llFirst, llFound);
        llLast = std::max(llLast, llFound);
    }
    // With no match, every count but nForeign stays 0.
    if (llFirst < 0)
        return match;
    // Example: 100 samples, first match at index 10, last at 95, 80 matched: nProduced 90, nTail
    // 4, nMissing 6.
    match.nProduced = static_cast<int>(static_cast<long long>(vecProduced.size()) - llFirst);
    match.nTail = static_cast<int>(static_cast<long long>(vecProduced.size()) - 1 - llLast);
    match.nMissing = match.nProduced - match.nTail - match.nRecorded;
    return match;
}

} // namespace

RECORDING_MATCH MatchRecording(const std::string &strFile, const std::vector<tagLoggedSample> &vecVideo,
                               const std::vector<tagLoggedSample> &vecAudio)
{
    RECORDING_MATCH result;
    CFlvReader reader;
    if (!reader.ReadFile(strFile)) {
        result.strError = "unreadable: " + reader.GetError();
        return result;
    }
    std::vector<tagRecordedFrame> vecVideoFrames;
    std::vector<tagRecordedFrame> vecAudioFrames;
    for (const tagFlvTag &tag : reader.GetTags()) {
        tagFlvVideoInfo video;
        tagFlvAudioInfo audio;
        // Only coded frames count: video packets of type 1 and audio packets of a type other than
        // 0; in FLV, type 0 carries the sequence header.
        if (CFlvReader::ParseVideo(tag, &video) && video.nPacketType == 1) {
            uint64_t llHash = HASH_SEED;
            for (const std::vector<uint8_t> &vecUnit : video.vecUnits)
                llHash = HashBytes(llHash, vecUnit.data(), vecUnit.size());
            vecVideoFrames.push_back({tag.dwTimeStamp, llHash});
        } else if (CFlvReader::ParseAudio(tag, &audio) && audio.nPacketType != 0) {
            vecAudioFrames.push_back(
                {tag.dwTimeStamp, HashBytes(HASH_SEED, audio.vecPayload.data(), audio.vecPayload.size())});
        }
    }
    if (vecVideoFrames.empty()) {
        result.strError = "no video frames";
        return result;
    }
    // The recording starts with a key frame; its bytes find it among the
    // produced samples and so the recording's time base.
    const auto it = std::find_if(vecVideo.begin(), vecVideo.end(), [&](const tagLoggedSample &sample) {
        return sample.bKey && sample.llHash == vecVideoFrames.front().llHash;
    });
    if (it == vecVideo.end()) {
        result.strError = "the first recorded video frame is none of the produced ones";
        return result;
    }
    // Logged time minus recorded time: a key frame logged at 5040 ms and recorded at 0 gives 5040.
    // Audio is shifted by the same offset.
    const int64_t llOffsetMs = static_cast<int64_t>(it->dwTimeMs) - vecVideoFrames.front().dwTimeMs;
    result.video = MatchStream(vecVideoFrames, vecVideo, llOffsetMs);
    result.audio = MatchStream(vecAudioFrames, vecAudio, llOffsetMs);
    return result;
}
