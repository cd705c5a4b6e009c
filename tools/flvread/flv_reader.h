// A small FLV reader for byte-level checks of recorded streams: the tags with
// their time stamps and bodies, the fields of audio and video tags, the NAL
// units of AVC/HEVC video tags and the properties of onMetaData.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

typedef struct tagFlvTag {
    uint8_t byType = 0;       // 8 audio, 9 video, 18 script data
    uint32_t dwTimeStamp = 0; // ms, extended byte included
    std::vector<uint8_t> vecData;
} FLV_TAG;

typedef struct tagFlvVideoInfo {
    int nFrameType = 0;   // 1 key frame, 2 inter frame
    int nCodecId = 0;     // 7 AVC, 12 HEVC
    int nPacketType = -1; // 0 sequence header, 1 NAL units
    int32_t nCTOffset = 0;
    std::vector<std::vector<uint8_t>> vecUnits; // NAL units of a packet of type 1
} FLV_VIDEO_INFO;

typedef struct tagFlvAudioInfo {
    int nFormat = 0;      // 10 AAC, 2 MP3
    int nPacketType = -1; // AAC only: 0 sequence header, 1 raw frame
    std::vector<uint8_t> vecPayload; // after the one (MP3) or two (AAC) header bytes
} FLV_AUDIO_INFO;

// Numbers of onMetaData as doubles, strings as texts.
typedef struct tagFlvMetaData {
    std::map<std::string, double> mapNumbers;
    std::map<std::string, std::string> mapStrings;
} FLV_META_DATA;

class CFlvReader
{
public:
    // Reads a whole FLV file; false with an error text when it is not one or
    // is cut off inside a tag (the complete tags before stay readable).
    bool ReadFile(const std::string &strPath);
    bool Parse(const std::vector<uint8_t> &vecFile);

    const std::vector<tagFlvTag> &GetTags() const { return m_vecTags; }
    const std::string &GetError() const { return m_strError; }

    static bool ParseVideo(const tagFlvTag &tag, tagFlvVideoInfo *pInfo);
    static bool ParseAudio(const tagFlvTag &tag, tagFlvAudioInfo *pInfo);
    // A script tag "onMetaData" (also behind "@setDataFrame").
    static bool ParseMetaData(const tagFlvTag &tag, tagFlvMetaData *pMeta);

private:
    std::vector<tagFlvTag> m_vecTags;
    std::string m_strError;
};
