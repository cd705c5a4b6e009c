// Turns encoded samples into the bodies of FLV-style RTMP messages for one
// connection: onMetaData and the codec sequence headers once, then one video
// message per access unit (every NAL unit with its own 32-bit length) and one
// audio message per AAC (ADTS header stripped) or MP3 frame.
#pragma once

#include "foundation/values.h"
#include "stream/rtmp/amf_writer.h"
#include "stream/rtmp/annexb.h"
#include "stream/rtmp/audio_frame_header.h"
#include "stream/rtmp/hevc_record.h"

#include <string>
#include <vector>

// Free bytes in front of every message body, for the chunk header that the
// RTMP library writes in place.
const size_t RTMP_MESSAGE_HEADROOM = 18;

// onMetaData and the codec sequence headers carry time stamp 0, where the
// connection's media start. An AAC sequence header whose audio was not known
// when the video's went out carries the connection's latest time stamp, so
// the time stamps never step back.
const uint32_t RTMP_HEADER_TIME_STAMP = 0;

enum RTMP_MESSAGE_TYPE : uint8_t {
    RTMP_MSG_AUDIO = 8,
    RTMP_MSG_VIDEO = 9,
    RTMP_MSG_DATA = 0x12,
};

typedef struct tagRtmpMessage {
    uint8_t byType = 0;
    uint32_t dwTimeStamp = 0;
    BYTE_VECTOR vecBuffer; // headroom, then the body

    const uint8_t *Body() const { return vecBuffer.data() + RTMP_MESSAGE_HEADROOM; }
    uint8_t *Body() { return vecBuffer.data() + RTMP_MESSAGE_HEADROOM; }
    size_t BodySize() const { return vecBuffer.size() - RTMP_MESSAGE_HEADROOM; }
} RTMP_MESSAGE, *PRTMP_MESSAGE;

// The parameter sets captured from the stream, each one NAL unit with its
// header and without start code.
typedef struct _RTMPMetadata {
    BYTE_VECTOR Sps;
    BYTE_VECTOR Pps;
    BYTE_VECTOR Vps;
} RTMPMetadata;

class CFlvTagPacker
{
public:
    CFlvTagPacker(CODEC_ID enuCodec, bool bAAC);

    void SetVideoParam(int nVideoWidth, int nVideoHeight, int nVideoFrameRate);
    // Sample rate announced in onMetaData until an audio frame tells it.
    void SetAudioSampleRate(int nSampleRate);
    // The stream's audio as a frame of it tells (sample rate and, for AAC,
    // its configuration): the AAC sequence header then goes out with the
    // video's, at time stamp 0, before any frame that follows it.
    void SetAudioFormat(const tagAudioFrameInfo &info);
    void SetCopyright(const std::string &strCopyright) { m_strCopyright = strCopyright; }
    // A new connection: metadata and sequence headers go out again, video
    // waits for a key frame. Captured parameter sets are kept until the
    // stream brings new ones.
    void Reset();

    // One access unit (Annex B). Returns the number of messages to send
    // (GetMessage); 0 when nothing is to be sent (no parameter sets yet,
    // waiting for a key frame, no NAL unit).
    int PackVideo(const uint8_t *pData, size_t nLength, uint32_t dwTimeStamp, int32_t nCTOffset);
    // One ADTS AAC frame or MP3 frame. 0 when the frame is not valid.
    int PackAudio(const uint8_t *pData, size_t nLength, uint32_t dwTimeStamp);
    const tagRtmpMessage &GetMessage(int nIndex) const { return m_vecMessages[static_cast<size_t>(nIndex)]; }

    bool HaveSendVideoMetaData() const { return m_bHaveSendVideoMetaData; }
    bool HaveSendAudioInfo() const { return m_bHaveSendAudioInfo; }
    const RTMPMetadata &GetParameterSets() const { return m_metaData; }
    const CHevcRecordBuilder &GetHevcRecord() const { return m_HevcRecord; }

private:
    tagRtmpMessage &NewMessage(uint8_t byType, uint32_t dwTimeStamp);
    void CaptureParameterSets(const std::vector<NaluUnit> &vecUnits);
    bool HaveParameterSets() const;
    bool IsKeyFrame(const std::vector<NaluUnit> &vecUnits) const;
    bool IsDroppedUnit(int nType) const;
    void AddMetaData(uint32_t dwTimeStamp);
    void AddVideoSequenceHeader(uint32_t dwTimeStamp);
    void AddAudioSequenceHeader(const uint8_t abyConfig[2], uint32_t dwTimeStamp);

    CODEC_ID m_enuCodec;
    bool m_bAAC;
    bool m_bHaveSendVideoMetaData;
    bool m_bHaveSendAudioInfo;
    bool m_bWaitKeyFrame;
    int m_nVideoWidth;
    int m_nVideoHeight;
    int m_nVideoFrameRate;
    int m_nAudioSampleRate;
    bool m_bHaveAacConfig = false;
    // The largest time stamp of a message packed since the connection began.
    uint32_t m_dwLatestTimeStamp = 0;
    uint8_t m_abyAacConfig[2] = {};
    std::string m_strCopyright;
    RTMPMetadata m_metaData;
    CHevcRecordBuilder m_HevcRecord;
    std::vector<NaluUnit> m_vecUnits;
    std::vector<tagRtmpMessage> m_vecMessages; // reused; m_nMessages valid
    int m_nMessages;
};
