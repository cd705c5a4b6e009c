#include "rtmp_recording_check.h"

#include "stream/rtmp/annexb.h"

#include <gtest/gtest.h>

#include <map>

namespace {
typedef std::vector<uint8_t> BYTES;

// The clip's first access unit's parameter sets by NAL type.
std::map<int, BYTES> ParameterSets(const tagMediaSample &first, bool bHevc)
{
    std::vector<NaluUnit> vecUnits;
    SplitAnnexB(first.vecData.data(), first.vecData.size(), bHevc, vecUnits);
    std::map<int, BYTES> mapSets;
    for (const NaluUnit &unit : vecUnits)
        mapSets[unit.type] = BYTES(unit.data, unit.data + unit.size);
    return mapSets;
}

void CheckHevcHeader(const BYTES &vecBody, const std::map<int, BYTES> &mapSets)
{
    ASSERT_GE(vecBody.size(), 28u);
    EXPECT_EQ(BYTES({0x1C, 0, 0, 0, 0}), BYTES(vecBody.begin(), vecBody.begin() + 5));
    const uint8_t *pRecord = vecBody.data() + 5;
    EXPECT_EQ(1, pRecord[0]);
    EXPECT_EQ(3, pRecord[22]);
    size_t nPos = 5 + 23;
    for (int nType : {32, 33, 34}) {
        ASSERT_GE(vecBody.size(), nPos + 5);
        EXPECT_EQ(nType, vecBody[nPos]);
        const size_t nLength = static_cast<size_t>(vecBody[nPos + 3] << 8 | vecBody[nPos + 4]);
        ASSERT_GE(vecBody.size(), nPos + 5 + nLength);
        EXPECT_EQ(mapSets.at(nType), BYTES(vecBody.begin() + static_cast<long>(nPos + 5),
                                           vecBody.begin() + static_cast<long>(nPos + 5 + nLength)))
            << "array of type " << nType;
        nPos += 5 + nLength;
    }
    EXPECT_EQ(vecBody.size(), nPos);
}
// The clip frame whose NAL units (delimiters left out) the tag carries; -1 if none.
int FindVideoFrame(const tagFlvVideoInfo &video, const std::vector<tagMediaSample> &vecVideo, bool bHevc)
{
    for (size_t f = 0; f < vecVideo.size(); ++f) {
        std::vector<NaluUnit> vecUnits;
        SplitAnnexB(vecVideo[f].vecData.data(), vecVideo[f].vecData.size(), bHevc, vecUnits);
        std::vector<BYTES> vecExpected;
        for (const NaluUnit &unit : vecUnits) {
            if (unit.type != (bHevc ? 35 : 9))
                vecExpected.emplace_back(unit.data, unit.data + unit.size);
        }
        if (vecExpected == video.vecUnits)
            return static_cast<int>(f);
    }
    return -1;
}

// The test channel plays its clips over and over with time stamps that go
// on: a round of the video clip lasts its frames at the frame rate, a round
// of the audio clip its last time stamp plus one frame.
long long VideoRoundTicks(const std::vector<tagMediaSample> &vecVideo, int nFrameRate)
{
    return static_cast<long long>(vecVideo.size()) * 90000 / nFrameRate;
}

long long AudioRoundTicks(const std::vector<tagMediaSample> &vecAudio)
{
    return static_cast<long long>(vecAudio.back().lTimeStamp + vecAudio[1].lTimeStamp);
}

// The audio frame, counted over the repeated clip (round * size + index),
// that arrived at the given time (ms); -1 if none.
long long FindAudioFrameAt(long long llMs, const std::vector<tagMediaSample> &vecAudio)
{
    if (vecAudio.size() < 2 || llMs < 0)
        return -1;
    const long long llRound = AudioRoundTicks(vecAudio);
    const long long llStep = static_cast<long long>(vecAudio[1].lTimeStamp);
    const long long llSize = static_cast<long long>(vecAudio.size());
    // A frame of the millisecond starts within [llMs, llMs + 1) ms.
    for (long long r = llMs * 90 / llRound; r <= (llMs + 1) * 90 / llRound; ++r) {
        const long long llEstimate = (llMs * 90 - r * llRound) / llStep;
        for (long long i = llEstimate - 2; i <= llEstimate + 2; ++i) {
            if (i >= 0 && i < llSize &&
                (static_cast<long long>(vecAudio[static_cast<size_t>(i)].lTimeStamp) + r * llRound) / 90 == llMs)
                return r * llSize + i;
        }
    }
    return -1;
}

// The clip's audio frame that a tag of the recording should carry, for a
// recording whose time 0 is llOffset ms into the channel's play; nullptr if
// no frame arrived at the tag's time or it would come before the first.
const BYTES *ExpectedAudioFrame(const tagFlvTag &tag, long long llOffset, const tagRecordingExpectation &expect,
                                const std::vector<tagMediaSample> &vecAudio)
{
    const long long llArrived = FindAudioFrameAt(tag.dwTimeStamp + llOffset, vecAudio);
    if (llArrived < expect.nAudioDelayFrames)
        return nullptr;
    const size_t nFrame = static_cast<size_t>(llArrived - expect.nAudioDelayFrames) % vecAudio.size();
    return &vecAudio[nFrame].vecData;
}

// The play time of the recording's first video frame, clip frame nFrame:
// the first time the channel wrote that frame (a connection starts at the
// first key frame its audio covers, less than a round of the clip after the
// channel began writing); -1 if it never did.
long long FirstPlayTimeOfFrame(const std::vector<ULONG> &vecWrittenDts, const std::vector<tagMediaSample> &vecVideo,
                               int nFrameRate, int nFrame)
{
    const long long llRound = VideoRoundTicks(vecVideo, nFrameRate);
    const long long llClipDts = static_cast<long long>(vecVideo[static_cast<size_t>(nFrame)].lDecodeTimeStamp);
    for (ULONG lDts : vecWrittenDts) {
        if (static_cast<long long>(lDts) % llRound == llClipDts)
            return static_cast<long long>(lDts);
    }
    return -1;
}

// Audio content is the clip's frame nDelay frames before the one whose time
// stamp the tag carries. The recording's time base is the first video
// frame's: its clip frame comes from its content, its play time from what
// the channel wrote. Both clips play from time 0 on one clock, so each audio
// tag's time stamp, taken from the first video's, falls on the play time of
// the clip frame nDelay frames after the one it carries: an A/V offset of
// whole rounds of a clip shows.
void CheckAudioPayloads(const std::vector<tagFlvTag> &vecTags, const tagRecordingExpectation &expect,
                        const std::vector<tagMediaSample> &vecVideo, const std::vector<tagMediaSample> &vecAudio)
{
    const bool bHevc = H265 == expect.enuCodec;
    const size_t nHeader = expect.bAAC ? 7 : 0;
    std::vector<const tagFlvTag *> vecAudioTags;
    std::vector<tagFlvAudioInfo> vecAudioInfo;
    long long llFirstFrameDts = -1;
    long long llFirstFrameTag = 0;
    for (const tagFlvTag &tag : vecTags) {
        tagFlvVideoInfo video;
        tagFlvAudioInfo audio;
        if (llFirstFrameDts < 0 && CFlvReader::ParseVideo(tag, &video) && 1 == video.nPacketType) {
            const int nFrame = FindVideoFrame(video, vecVideo, bHevc);
            ASSERT_GE(nFrame, 0) << "first video frame not found in the clip";
            llFirstFrameDts = FirstPlayTimeOfFrame(expect.vecWrittenVideoDts, vecVideo, expect.nFrameRate, nFrame);
            ASSERT_GE(llFirstFrameDts, 0) << "the first video frame, clip frame " << nFrame
                                          << ", was never written by the channel";
            llFirstFrameTag = tag.dwTimeStamp;
            continue;
        }
        if (llFirstFrameDts < 0 || !CFlvReader::ParseAudio(tag, &audio) || (expect.bAAC && 1 != audio.nPacketType))
            continue;
        vecAudioTags.push_back(&tag);
        vecAudioInfo.push_back(audio);
    }
    ASSERT_GT(vecAudioTags.size(), 20u);
    const long long llOffset = llFirstFrameDts / 90 - llFirstFrameTag;
    for (size_t i = 0; i < vecAudioTags.size(); ++i) {
        const BYTES *pFrame = ExpectedAudioFrame(*vecAudioTags[i], llOffset, expect, vecAudio);
        ASSERT_NE(pFrame, nullptr) << "no clip frame for the audio tag at " << vecAudioTags[i]->dwTimeStamp << " ms, "
                                   << vecAudioTags[i]->dwTimeStamp - llFirstFrameTag
                                   << " ms after the first video frame (play time " << llFirstFrameDts / 90
                                   << " ms)";
        EXPECT_EQ(BYTES(pFrame->begin() + static_cast<long>(nHeader), pFrame->end()), vecAudioInfo[i].vecPayload)
            << "audio tag at " << vecAudioTags[i]->dwTimeStamp;
    }
}
} // namespace

std::vector<uint8_t> ExpectedAvcHeader(const std::vector<uint8_t> &vecSps, const std::vector<uint8_t> &vecPps)
{
    BYTES vecOut = {0x17, 0, 0, 0, 0, 0x01, vecSps[1], vecSps[2], vecSps[3], 0xFF, 0xE1,
                    static_cast<uint8_t>(vecSps.size() >> 8), static_cast<uint8_t>(vecSps.size())};
    vecOut.insert(vecOut.end(), vecSps.begin(), vecSps.end());
    vecOut.push_back(0x01);
    vecOut.push_back(static_cast<uint8_t>(vecPps.size() >> 8));
    vecOut.push_back(static_cast<uint8_t>(vecPps.size()));
    vecOut.insert(vecOut.end(), vecPps.begin(), vecPps.end());
    return vecOut;
}

std::vector<tagFlvTag> ReadRecording(const QString &strFile)
{
    CFlvReader reader;
    EXPECT_TRUE(reader.ReadFile(strFile.toStdString())) << reader.GetError();
    return reader.GetTags();
}

void CheckRecording(const QString &strFile, const tagRecordingExpectation &expect,
                    const std::vector<tagMediaSample> &vecVideo, const std::vector<tagMediaSample> &vecAudio)
{
    const std::vector<tagFlvTag> vecTags = ReadRecording(strFile);
    ASSERT_FALSE(vecTags.empty()) << strFile.toStdString();
    CheckFlvTags(vecTags, expect, vecVideo, vecAudio);
}

void CheckFlvTags(const std::vector<tagFlvTag> &vecTags, const tagRecordingExpectation &expect,
                  const std::vector<tagMediaSample> &vecVideo, const std::vector<tagMediaSample> &vecAudio)
{
    const bool bHevc = H265 == expect.enuCodec;

    int nMeta = 0;
    int nVideoHeaders = 0;
    int nAudioHeaders = 0;
    int nVideoFrames = 0;
    int nAudioFrames = 0;
    int nKeyFrames = 0;
    uint32_t dwLastTs = 0;
    long long llLastVideoTs = -1;
    long long llLastAudioTs = -1;
    const std::map<int, BYTES> mapSets = ParameterSets(vecVideo.front(), bHevc);
    for (size_t i = 0; i < vecTags.size(); ++i) {
        const tagFlvTag &tag = vecTags[i];
        tagFlvMetaData meta;
        tagFlvVideoInfo video;
        tagFlvAudioInfo audio;
        // onMetaData and the sequence headers at time stamp 0 (a live relay
        // may pass a header on when the first frame of its kind comes), the
        // frames never going back in time.
        const bool bHeader = CFlvReader::ParseMetaData(tag, &meta) ||
                             (CFlvReader::ParseVideo(tag, &video) && 0 == video.nPacketType) ||
                             (CFlvReader::ParseAudio(tag, &audio) && expect.bAAC && 0 == audio.nPacketType);
        if (bHeader) {
            EXPECT_EQ(0u, tag.dwTimeStamp) << "header tag " << i;
        } else {
            EXPECT_GE(tag.dwTimeStamp, dwLastTs) << "tag " << i << " goes back in time";
            dwLastTs = tag.dwTimeStamp;
        }
        if (CFlvReader::ParseMetaData(tag, &meta)) {
            ++nMeta;
            EXPECT_EQ(0, nVideoFrames + nVideoHeaders) << "onMetaData after video";
            EXPECT_EQ(expect.nWidth, meta.mapNumbers["width"]);
            EXPECT_EQ(expect.nHeight, meta.mapNumbers["height"]);
            EXPECT_EQ(expect.nFrameRate, meta.mapNumbers["framerate"]);
            EXPECT_EQ(2000.0, meta.mapNumbers["videodatarate"]);
            EXPECT_EQ(0.0, meta.mapNumbers["audiodatarate"]);
            EXPECT_EQ(bHevc ? 12.0 : 7.0, meta.mapNumbers["videocodecid"]);
            EXPECT_EQ(expect.nAudioSampleRate, meta.mapNumbers["audiosamplerate"]);
            EXPECT_EQ(16.0, meta.mapNumbers["audiosamplesize"]);
            EXPECT_EQ(expect.bAAC ? 10.0 : 2.0, meta.mapNumbers["audiocodecid"]);
        } else if (CFlvReader::ParseVideo(tag, &video)) {
            EXPECT_EQ(bHevc ? 12 : 7, video.nCodecId);
            if (0 == video.nPacketType) {
                ++nVideoHeaders;
                EXPECT_EQ(0, nVideoFrames) << "sequence header after frames";
                if (bHevc)
                    CheckHevcHeader(tag.vecData, mapSets);
                else
                    EXPECT_EQ(ExpectedAvcHeader(mapSets.at(7), mapSets.at(8)), tag.vecData);
                continue;
            }
            EXPECT_EQ(1, video.nPacketType);
            if (0 == nVideoFrames) {
                EXPECT_EQ(1, video.nFrameType) << "first video frame is not a key frame";
                EXPECT_EQ(1, nVideoHeaders) << "no sequence header before the first frame";
            }
            ++nVideoFrames;
            bool bIdr = false;
            for (const BYTES &vecUnit : video.vecUnits) {
                ASSERT_FALSE(vecUnit.empty());
                const int nType = NalUnitType(vecUnit[0], bHevc);
                EXPECT_NE(bHevc ? 35 : 9, nType) << "access unit delimiter sent";
                bIdr |= bHevc ? (nType >= 16 && nType <= 21) : 5 == nType;
            }
            EXPECT_EQ(bIdr ? 1 : 2, video.nFrameType);
            nKeyFrames += bIdr ? 1 : 0;
            if (llLastVideoTs >= 0) {
                EXPECT_EQ(1000 / expect.nFrameRate, tag.dwTimeStamp - llLastVideoTs) << "video step at tag " << i;
            }
            llLastVideoTs = tag.dwTimeStamp;
        } else if (CFlvReader::ParseAudio(tag, &audio)) {
            EXPECT_EQ(expect.bAAC ? 10 : 2, audio.nFormat);
            if (expect.bAAC && 0 == audio.nPacketType) {
                ++nAudioHeaders;
                EXPECT_EQ(0, nAudioFrames) << "AAC sequence header after frames";
                const BYTES vecConfig = 48000 == expect.nAudioSampleRate ? BYTES{0x11, 0x90} : BYTES{0x12, 0x10};
                EXPECT_EQ(vecConfig, audio.vecPayload);
                continue;
            }
            if (expect.bAAC) {
                EXPECT_EQ(1, audio.nPacketType);
                EXPECT_GE(nAudioHeaders, 1) << "AAC frame without a sequence header before it";
                ASSERT_GE(audio.vecPayload.size(), 2u);
                EXPECT_FALSE(0xFF == audio.vecPayload[0] && 0xF0 == (audio.vecPayload[1] & 0xF0))
                    << "ADTS header inside an AAC frame";
            }
            ++nAudioFrames;
            const long long llStep = llLastAudioTs < 0 ? -1 : tag.dwTimeStamp - llLastAudioTs;
            if (llStep >= 0) {
                if (!expect.bAAC) {
                    EXPECT_EQ(24, llStep);
                } else if (48000 == expect.nAudioSampleRate) {
                    EXPECT_TRUE(21 == llStep || 22 == llStep) << llStep;
                } else {
                    EXPECT_TRUE(23 == llStep || 24 == llStep) << llStep;
                }
            }
            llLastAudioTs = tag.dwTimeStamp;
        }
    }
    if (expect.bCompareAudioPayloads)
        CheckAudioPayloads(vecTags, expect, vecVideo, vecAudio);
    EXPECT_EQ(expect.bLiveStream ? 1 : 0, nMeta);
    EXPECT_EQ(1, nVideoHeaders);
    if (expect.bLiveStream || !expect.bAAC)
        EXPECT_EQ(expect.bAAC ? 1 : 0, nAudioHeaders);
    else
        EXPECT_GE(nAudioHeaders, 1);
    EXPECT_GT(nVideoFrames, 5);
    EXPECT_GT(nAudioFrames, 10);
    EXPECT_GE(nKeyFrames, 1);
}
