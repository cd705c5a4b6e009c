/*
 * Builds the bodies of RTMP video, audio and data messages from Annex B access units and ADTS or
 * MP3 frames, each body behind free headroom. PackVideo splits the access unit, captures parameter
 * sets until the headers go out and waits for a key frame. It then queues onMetaData, the video
 * sequence header and any known AAC sequence header ahead of the frame. PackAudio parses the frame
 * header and queues the AAC sequence header once, then the frame. Each Pack call restarts the
 * message count, so GetMessage results hold only until the next call.
 */
#include "stream/rtmp/flv_tag_packer.h"

#include "foundation/diag.h"
#include "stream/rtmp/audio_frame_header.h"

#include <algorithm>
#include <cstring>

namespace {
const uint8_t FLV_CODEC_AVC = 7;
const uint8_t FLV_CODEC_HEVC = 12;
const uint8_t FLV_KEY_FRAME = 0x10;
const uint8_t FLV_INTER_FRAME = 0x20;
const uint8_t FLV_AAC = 0xAF;
const uint8_t FLV_MP3_STEREO = 0x2F;
const uint8_t FLV_MP3_MONO = 0x2E;
const double METADATA_VIDEO_DATA_RATE = 2000.0;
const double METADATA_AUDIO_SAMPLE_SIZE = 16.0;
const double METADATA_AUDIO_CODEC_AAC = 10.0;
const double METADATA_AUDIO_CODEC_MP3 = 2.0;
const int DEFAULT_AUDIO_SAMPLE_RATE = 48000;

void PutAmfProperty(BYTE_VECTOR &vecOut, const char *pszName, double dValue)
{
    put_amf_string(vecOut, pszName);
    put_amf_double(vecOut, dValue);
}
} // namespace

CFlvTagPacker::CFlvTagPacker(CODEC_ID enuCodec, bool bAAC)
    : m_enuCodec(enuCodec), m_bAAC(bAAC), m_bHaveSendVideoMetaData(false), m_bHaveSendAudioInfo(false),
      m_bWaitKeyFrame(true), m_nVideoWidth(0), m_nVideoHeight(0), m_nVideoFrameRate(0),
      m_nAudioSampleRate(DEFAULT_AUDIO_SAMPLE_RATE), m_strCopyright("Korvane"), m_nMessages(0)
{
}

void CFlvTagPacker::SetVideoParam(int nVideoWidth, int nVideoHeight, int nVideoFrameRate)
{
    m_nVideoWidth = nVideoWidth;
    m_nVideoHeight = nVideoHeight;
    if (0 != nVideoFrameRate)
        m_nVideoFrameRate = nVideoFrameRate;
}

void CFlvTagPacker::SetAudioSampleRate(int nSampleRate)
{
    if (nSampleRate > 0)
        m_nAudioSampleRate = nSampleRate;
}

// The config is only stored here; it goes out with the first video headers in PackVideo. If audio
// comes first, PackAudio sends its own frame's config instead.
void CFlvTagPacker::SetAudioFormat(const tagAudioFrameInfo &info)
{
    SetAudioSampleRate(info.nSampleRate);
    if (!m_bAAC)
        return;
    m_bHaveAacConfig = true;
    std::memcpy(m_abyAacConfig, info.abyAacConfig, sizeof(m_abyAacConfig));
}

// The captured parameter sets, the stored AAC config and the sample rate are kept, so a new
// connection can send its headers at the first key frame.
void CFlvTagPacker::Reset()
{
    m_bHaveSendVideoMetaData = false;
    m_bHaveSendAudioInfo = false;
    m_bWaitKeyFrame = true;
    m_nMessages = 0;
    m_dwLatestTimeStamp = 0;
}

// Message slots are reused so their buffers keep their capacity, and the vector grows only when
// the count reaches its size. emplace_back may reallocate, so a caller must be done with a
// returned reference before the next NewMessage.
tagRtmpMessage &CFlvTagPacker::NewMessage(uint8_t byType, uint32_t dwTimeStamp)
{
    if (static_cast<size_t>(m_nMessages) == m_vecMessages.size())
        m_vecMessages.emplace_back();
    tagRtmpMessage &message = m_vecMessages[static_cast<size_t>(m_nMessages++)];
    message.byType = byType;
    message.dwTimeStamp = dwTimeStamp;
    message.vecBuffer.assign(RTMP_MESSAGE_HEADROOM, 0);
    m_dwLatestTimeStamp = std::max(m_dwLatestTimeStamp, dwTimeStamp);
    return message;
}

bool CFlvTagPacker::IsDroppedUnit(int nType) const
{
    // Access unit delimiters are left out of the video message.
    return H265 == m_enuCodec ? HEVC_NAL_AUD == nType : H264_NAL_AUD == nType;
}

bool CFlvTagPacker::IsKeyFrame(const std::vector<NaluUnit> &vecUnits) const
{
    // One random access unit anywhere in the access unit makes it a key frame.
    for (const NaluUnit &unit : vecUnits) {
        // H.265: every intra random access point (BLA, IDR, CRA: 16 to 21).
        if (H265 == m_enuCodec ? unit.type >= 16 && unit.type <= 21 : H264_NAL_IDR == unit.type)
            return true;
    }
    return false;
}

// A later unit of the same type replaces the stored one. An H.264 set needs 4 bytes because the
// AVC sequence header copies bytes 1 to 3 of the SPS.
void CFlvTagPacker::CaptureParameterSets(const std::vector<NaluUnit> &vecUnits)
{
    for (const NaluUnit &unit : vecUnits) {
        BYTE_VECTOR *pStore = nullptr;
        if (H265 == m_enuCodec) {
            if (HEVC_NAL_VPS == unit.type)
                pStore = &m_metaData.Vps;
            else if (HEVC_NAL_SPS == unit.type)
                pStore = &m_metaData.Sps;
            else if (HEVC_NAL_PPS == unit.type)
                pStore = &m_metaData.Pps;
        } else if (H264_NAL_SPS == unit.type) {
            pStore = &m_metaData.Sps;
        } else if (H264_NAL_PPS == unit.type) {
            pStore = &m_metaData.Pps;
        }
        if (nullptr == pStore)
            continue;
        if (unit.size > static_cast<int>(PARAMETER_SET_MAX_BYTES) || (H264 == m_enuCodec && unit.size < 4)) {
            DIAG_PRINTF("%s:%d parameter set of type %d with %d bytes ignored\n", __func__, __LINE__, unit.type,
                        unit.size);
            continue;
        }
        pStore->assign(unit.data, unit.data + unit.size);
    }
}

bool CFlvTagPacker::HaveParameterSets() const
{
    const bool bAvc = !m_metaData.Sps.empty() && !m_metaData.Pps.empty();
    return H265 == m_enuCodec ? bAvc && !m_metaData.Vps.empty() : bAvc;
}

void CFlvTagPacker::AddMetaData(uint32_t dwTimeStamp)
{
    // In AMF0, 0x02 marks a string and 0x03 starts an object, whose name-value pairs end with the
    // marker 0x000009.
    BYTE_VECTOR &vecOut = NewMessage(RTMP_MSG_DATA, dwTimeStamp).vecBuffer;
    put_byte(vecOut, 0x02);
    put_amf_string(vecOut, "@setDataFrame");
    put_byte(vecOut, 0x02);
    put_amf_string(vecOut, "onMetaData");
    put_byte(vecOut, 0x03);
    put_amf_string(vecOut, "copyright");
    put_byte(vecOut, 0x02);
    put_amf_string(vecOut, m_strCopyright);
    PutAmfProperty(vecOut, "width", m_nVideoWidth);
    PutAmfProperty(vecOut, "height", m_nVideoHeight);
    PutAmfProperty(vecOut, "framerate", m_nVideoFrameRate);
    PutAmfProperty(vecOut, "videodatarate", METADATA_VIDEO_DATA_RATE);
    PutAmfProperty(vecOut, "audiodatarate", 0.0);
    PutAmfProperty(vecOut, "videocodecid", H265 == m_enuCodec ? FLV_CODEC_HEVC : FLV_CODEC_AVC);
    PutAmfProperty(vecOut, "audiosamplerate", m_nAudioSampleRate);
    PutAmfProperty(vecOut, "audiosamplesize", METADATA_AUDIO_SAMPLE_SIZE);
    PutAmfProperty(vecOut, "audiocodecid", m_bAAC ? METADATA_AUDIO_CODEC_AAC : METADATA_AUDIO_CODEC_MP3);
    put_be24(vecOut, 0x000009);
}

void CFlvTagPacker::AddVideoSequenceHeader(uint32_t dwTimeStamp)
{
    // The body starts with the codec byte (frame type in the high nibble, codec in the low one),
    // then four zero bytes: packet type 0, the sequence header, and composition time 0.
    BYTE_VECTOR &vecOut = NewMessage(RTMP_MSG_VIDEO, dwTimeStamp).vecBuffer;
    if (H265 == m_enuCodec) {
        put_byte(vecOut, FLV_KEY_FRAME | FLV_CODEC_HEVC);
        put_be32(vecOut, 0);
        // The record starts fresh each time, so values merged from earlier parameter sets do not
        // carry over.
        m_HevcRecord.InitPartialHEVCDecCR();
        m_HevcRecord.OnParameterSet(m_metaData.Vps.data(), static_cast<unsigned int>(m_metaData.Vps.size()));
        m_HevcRecord.OnParameterSet(m_metaData.Sps.data(), static_cast<unsigned int>(m_metaData.Sps.size()));
        m_HevcRecord.OnParameterSet(m_metaData.Pps.data(), static_cast<unsigned int>(m_metaData.Pps.size()));
        m_HevcRecord.WriteRecord(vecOut, m_metaData.Vps, m_metaData.Sps, m_metaData.Pps);
        return;
    }
    const BYTE_VECTOR &vecSps = m_metaData.Sps;
    const BYTE_VECTOR &vecPps = m_metaData.Pps;
    put_byte(vecOut, FLV_KEY_FRAME | FLV_CODEC_AVC);
    put_be32(vecOut, 0);
    // AVC decoder configuration record: version 1, then profile, compatibility and level from SPS
    // bytes 1 to 3, 0xFF for four-byte unit lengths, 0xE1 for one SPS, then one PPS.
    put_byte(vecOut, 0x01);
    put_bytes(vecOut, vecSps.data() + 1, 3);
    put_byte(vecOut, 0xFF);
    put_byte(vecOut, 0xE1);
    put_be16(vecOut, static_cast<uint16_t>(vecSps.size()));
    put_bytes(vecOut, vecSps.data(), vecSps.size());
    put_byte(vecOut, 0x01);
    put_be16(vecOut, static_cast<uint16_t>(vecPps.size()));
    put_bytes(vecOut, vecPps.data(), vecPps.size());
}

int CFlvTagPacker::PackVideo(const uint8_t *pData, size_t nLength, uint32_t dwTimeStamp, int32_t nCTOffset)
{
    // The count is cleared first, so a call that returns 0 leaves no messages to send.
    m_nMessages = 0;
    const bool bHevc = H265 == m_enuCodec;
    if (0 == SplitAnnexB(pData, nLength, bHevc, m_vecUnits))
        return 0;
    // Sets are captured even from frames that are dropped while waiting for a key frame, so sets
    // sent ahead of the key frame are kept.
    if (!m_bHaveSendVideoMetaData)
        CaptureParameterSets(m_vecUnits);
    const bool bKey = IsKeyFrame(m_vecUnits);
    if (m_bWaitKeyFrame && !bKey)
        return 0;
    if (!m_bHaveSendVideoMetaData) {
        // Metadata and sequence header go out right before the first key
        // frame, and only once the stream's parameter sets are known.
        if (!HaveParameterSets())
            return 0;
        // With its sets known, a first key frame returns 4 messages when an AAC config is known,
        // else 3.
        AddMetaData(RTMP_HEADER_TIME_STAMP);
        AddVideoSequenceHeader(RTMP_HEADER_TIME_STAMP);
        m_bHaveSendVideoMetaData = true;
        if (m_bHaveAacConfig && !m_bHaveSendAudioInfo)
            AddAudioSequenceHeader(m_abyAacConfig, RTMP_HEADER_TIME_STAMP);
    }
    m_bWaitKeyFrame = false;

    BYTE_VECTOR &vecOut = NewMessage(RTMP_MSG_VIDEO, dwTimeStamp).vecBuffer;
    // Unit sizes exclude start codes, so 5 header bytes plus the input plus 4 bytes per unit are
    // enough.
    vecOut.reserve(RTMP_MESSAGE_HEADROOM + 5 + nLength + 4 * m_vecUnits.size());
    put_byte(vecOut, (bKey ? FLV_KEY_FRAME : FLV_INTER_FRAME) | (bHevc ? FLV_CODEC_HEVC : FLV_CODEC_AVC));
    // Packet type 1 marks NAL units. The composition offset follows as 24-bit two's complement:
    // -40 becomes 0xFFFFD8.
    put_byte(vecOut, 0x01);
    put_be24(vecOut, static_cast<uint32_t>(nCTOffset) & 0xFFFFFF);
    for (const NaluUnit &unit : m_vecUnits) {
        if (IsDroppedUnit(unit.type))
            continue;
        // Four-byte lengths match the length size announced in both sequence headers.
        put_be32(vecOut, static_cast<uint32_t>(unit.size));
        put_bytes(vecOut, unit.data, static_cast<size_t>(unit.size));
    }
    return m_nMessages;
}

// Packet type 0 marks the AAC sequence header, which carries the two-byte AudioSpecificConfig.
void CFlvTagPacker::AddAudioSequenceHeader(const uint8_t abyConfig[2], uint32_t dwTimeStamp)
{
    BYTE_VECTOR &vecHeader = NewMessage(RTMP_MSG_AUDIO, dwTimeStamp).vecBuffer;
    put_byte(vecHeader, FLV_AAC);
    put_byte(vecHeader, 0x00);
    put_bytes(vecHeader, abyConfig, 2);
    m_bHaveSendAudioInfo = true;
}

int CFlvTagPacker::PackAudio(const uint8_t *pData, size_t nLength, uint32_t dwTimeStamp)
{
    m_nMessages = 0;
    tagAudioFrameInfo info;
    // The length cap keeps the cast to int exact. A frame the parser refuses yields no message.
    if (nLength > 0x7FFFFFFF || !ParseAudioFrame(m_bAAC, pData, static_cast<int>(nLength), &info))
        return 0;
    m_nAudioSampleRate = info.nSampleRate;
    if (!m_bAAC) {
        BYTE_VECTOR &vecOut = NewMessage(RTMP_MSG_AUDIO, dwTimeStamp).vecBuffer;
        put_byte(vecOut, 1 == info.nChannels ? FLV_MP3_MONO : FLV_MP3_STEREO);
        // An MP3 frame goes out whole, header included, behind one format byte chosen by the
        // channel count.
        put_bytes(vecOut, pData, nLength);
        return m_nMessages;
    }
    if (!m_bHaveSendAudioInfo)
        AddAudioSequenceHeader(info.abyAacConfig, m_dwLatestTimeStamp);
    BYTE_VECTOR &vecOut = NewMessage(RTMP_MSG_AUDIO, dwTimeStamp).vecBuffer;
    put_byte(vecOut, FLV_AAC);
    put_byte(vecOut, 0x01);
    // Packet type 1, then the raw frame: a 300-byte frame with a 7-byte header sends 293 bytes.
    // Bytes past the stated frame length are not sent.
    put_bytes(vecOut, pData + info.nHeaderLength, static_cast<size_t>(info.nFrameLength - info.nHeaderLength));
    return m_nMessages;
}
