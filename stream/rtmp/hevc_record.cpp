/*
 * Builds an HEVC decoder configuration record from the stream's parameter sets. OnParameterSet
 * passes a VPS or SPS through emulation-prevention removal into a shared scratch buffer, reads its
 * temporal layering and profile-tier-level fields, and merges them into the record. WriteRecord
 * then serialises the record and the three sets. InitPartialHEVCDecCR must reset the record before
 * the sets of a new record are fed in.
 */
#include "stream/rtmp/hevc_record.h"

#include "stream/rtmp/bit_stream.h"

#include <algorithm>
#include <cstring>

CHevcRecordBuilder::CHevcRecordBuilder() : m_szRBSPBuffer{}, m_nRBSPBufferLen(0), m_HVCCPTL{}
{
    InitPartialHEVCDecCR();
}

// All-ones flags are the neutral start for the AND merge, and 0 layers is the neutral start for
// the max merge. 4097 marks an unset segmentation value, and lengthSizeMinusOne 3 means four-byte
// unit lengths.
void CHevcRecordBuilder::InitPartialHEVCDecCR()
{
    std::memset(&m_PartialHEVCDecCR, 0, sizeof(m_PartialHEVCDecCR));
    m_PartialHEVCDecCR.configurationVersion = 1;
    m_PartialHEVCDecCR.general_profile_compatibility_flags = 0xFFFFFFFFu;
    m_PartialHEVCDecCR.general_constraint_indicator_flags = 0xFFFFFFFFFFFFull;
    m_PartialHEVCDecCR.min_spatial_segmentation_idc = 4097;
    m_PartialHEVCDecCR.lengthSizeMinusOne = 3;
}

// Example: 00 00 03 01 becomes 00 00 01. The first two and last two bytes are copied unchanged,
// output beyond the buffer is dropped, and the length is left in m_nRBSPBufferLen.
const uint8_t *CHevcRecordBuilder::Nal_Unit_Extract_rbsp(const uint8_t *src, unsigned int src_len)
{
    std::memset(m_szRBSPBuffer, 0, sizeof(m_szRBSPBuffer));
    unsigned int nOut = 0;
    unsigned int i = 0;
    auto put = [&](uint8_t byValue) {
        if (nOut < sizeof(m_szRBSPBuffer))
            m_szRBSPBuffer[nOut++] = byValue;
    };
    for (; i < src_len && i < 2; ++i)
        put(src[i]);
    while (i + 2 < src_len) {
        if (0 == src[i] && 0 == src[i + 1] && 3 == src[i + 2]) {
            put(0);
            put(0);
            i += 3;
        } else {
            put(src[i]);
            ++i;
        }
    }
    for (; i < src_len; ++i)
        put(src[i]);
    m_nRBSPBufferLen = nOut;
    return m_szRBSPBuffer;
}

void CHevcRecordBuilder::OnParameterSet(const uint8_t *pNal, unsigned int nLength)
{
    if (nullptr == pNal || nLength < 2)
        return;
    // The type sits in bits 1 to 6 of the first header byte.
    switch ((pNal[0] >> 1) & 0x3F) {
    case HEVC_NAL_VPS:
        ParseVps(pNal, nLength);
        break;
    case HEVC_NAL_SPS:
        ParseSps(pNal, nLength);
        break;
    case HEVC_NAL_PPS:
        m_PartialHEVCDecCR.parallelismType = 1;
        break;
    default:
        break;
    }
}

void CHevcRecordBuilder::ParseVps(const uint8_t *pNal, unsigned int nLength)
{
    // After the two-byte header, bits 1 to 3 of RBSP byte 1 hold the maximum sub-layers minus 1.
    // The profile-tier-level starts at byte 4, after 16 reserved bits.
    const uint8_t *pPayload = Nal_Unit_Extract_rbsp(pNal + 2, nLength - 2);
    if (m_nRBSPBufferLen < 2)
        return;
    const uint8_t nLayers = static_cast<uint8_t>(((pPayload[1] >> 1) & 7) + 1);
    m_PartialHEVCDecCR.numTemporalLayers = std::max(m_PartialHEVCDecCR.numTemporalLayers, nLayers);
    if (m_nRBSPBufferLen > 4)
        HVCC_Parse_PTL(pPayload + 4, static_cast<int>(m_nRBSPBufferLen - 4));
}

void CHevcRecordBuilder::ParseSps(const uint8_t *pNal, unsigned int nLength)
{
    const uint8_t *pPayload = Nal_Unit_Extract_rbsp(pNal + 2, nLength - 2);
    if (m_nRBSPBufferLen < 1)
        return;
    // In RBSP byte 0, bit 0 is the temporal ID nesting flag and bits 1 to 3 are the maximum
    // sub-layers minus 1. For example, 0x03 gives nesting 1 and 2 layers. The profile-tier-level
    // starts at byte 1.
    m_PartialHEVCDecCR.temporalIdNested = pPayload[0] & 1;
    const uint8_t nLayers = static_cast<uint8_t>(((pPayload[0] >> 1) & 7) + 1);
    m_PartialHEVCDecCR.numTemporalLayers = std::max(m_PartialHEVCDecCR.numTemporalLayers, nLayers);
    // Chroma format 1 and 8-bit depths are set here, not read from the SPS.
    m_PartialHEVCDecCR.chromaFormat = 1;
    m_PartialHEVCDecCR.bitDepthLumaMinus8 = 0;
    m_PartialHEVCDecCR.bitDepthChromaMinus8 = 0;
    if (m_nRBSPBufferLen > 1)
        HVCC_Parse_PTL(pPayload + 1, static_cast<int>(m_nRBSPBufferLen - 1));
}

void CHevcRecordBuilder::HVCC_Parse_PTL(const uint8_t *pSrc, int nSrcLen)
{
    if (nullptr == pSrc || nSrcLen <= 0)
        return;
    int nErr = 0;
    // Reads 12 bytes: space, tier and profile, 32 compatibility flags, 48 constraint bits and the
    // level. A short buffer yields zeros for the rest.
    CMyBitStream bits(const_cast<uint8_t *>(pSrc), static_cast<unsigned long>(nSrcLen), &nErr);
    m_HVCCPTL.profile_space = static_cast<uint8_t>(bits.getbits(2, &nErr));
    m_HVCCPTL.tier_flag = static_cast<uint8_t>(bits.getbits(1, &nErr));
    m_HVCCPTL.profile_idc = static_cast<uint8_t>(bits.getbits(5, &nErr));
    m_HVCCPTL.profile_compatibility_flags = 0;
    for (int i = 0; i < 4; ++i)
        m_HVCCPTL.profile_compatibility_flags = (m_HVCCPTL.profile_compatibility_flags << 8) | bits.getbits(8, &nErr);
    m_HVCCPTL.constraint_indicator_flags = 0;
    for (int i = 0; i < 6; ++i)
        m_HVCCPTL.constraint_indicator_flags = (m_HVCCPTL.constraint_indicator_flags << 8) | bits.getbits(8, &nErr);
    m_HVCCPTL.level_idc = static_cast<uint8_t>(bits.getbits(8, &nErr));
    HVCC_Update_PTL();
}

// Space is taken from the latest set. A higher tier brings its own level; otherwise the larger
// level wins. Example: VPS tier 0 level 93, then SPS tier 1 level 60, gives tier 1 level 60.
void CHevcRecordBuilder::HVCC_Update_PTL()
{
    PartialHEVCDecoderConfigurationRecord &record = m_PartialHEVCDecCR;
    record.general_profile_space = m_HVCCPTL.profile_space;
    if (record.general_tier_flag < m_HVCCPTL.tier_flag)
        record.general_level_idc = m_HVCCPTL.level_idc;
    else
        record.general_level_idc = std::max(record.general_level_idc, m_HVCCPTL.level_idc);
    record.general_tier_flag = std::max(record.general_tier_flag, m_HVCCPTL.tier_flag);
    record.general_profile_idc = std::max(record.general_profile_idc, m_HVCCPTL.profile_idc);
    record.general_profile_compatibility_flags &= m_HVCCPTL.profile_compatibility_flags;
    record.general_constraint_indicator_flags &= m_HVCCPTL.constraint_indicator_flags;
}

// Writes an array with completeness bit 0, the NAL type, one unit, its 16-bit length and its
// bytes. An empty set writes type 0 and length 0.
static void PutArray(BYTE_VECTOR &vecOut, const BYTE_VECTOR &vecNal)
{
    put_byte(vecOut, vecNal.empty() ? 0 : static_cast<uint8_t>((vecNal[0] >> 1) & 0x3F));
    put_be16(vecOut, 1);
    put_be16(vecOut, static_cast<uint16_t>(vecNal.size()));
    put_bytes(vecOut, vecNal.data(), vecNal.size());
}

void CHevcRecordBuilder::WriteRecord(BYTE_VECTOR &vecOut, const BYTE_VECTOR &vecVps, const BYTE_VECTOR &vecSps,
                                     const BYTE_VECTOR &vecPps)
{
    PartialHEVCDecoderConfigurationRecord &record = m_PartialHEVCDecCR;
    // The 4097 mark becomes 0, and a segmentation value of 0 forces parallelism type 0.
    if (record.min_spatial_segmentation_idc > 4096)
        record.min_spatial_segmentation_idc = 0;
    if (0 == record.min_spatial_segmentation_idc)
        record.parallelismType = 0;

    put_byte(vecOut, record.configurationVersion);
    put_byte(vecOut, static_cast<uint8_t>(record.general_profile_space << 6 | record.general_tier_flag << 5 |
                                          record.general_profile_idc));
    put_be32(vecOut, record.general_profile_compatibility_flags);
    // The 48 constraint bits go out as the high 16, then the low 32.
    put_be16(vecOut, static_cast<uint16_t>(record.general_constraint_indicator_flags >> 32));
    put_be32(vecOut, static_cast<uint32_t>(record.general_constraint_indicator_flags));
    put_byte(vecOut, record.general_level_idc);
    put_be16(vecOut, static_cast<uint16_t>(0xF000 | record.min_spatial_segmentation_idc));
    put_byte(vecOut, static_cast<uint8_t>(0xFC | record.parallelismType));
    put_byte(vecOut, static_cast<uint8_t>(0xFC | record.chromaFormat));
    put_byte(vecOut, static_cast<uint8_t>(0xF8 | record.bitDepthLumaMinus8));
    put_byte(vecOut, static_cast<uint8_t>(0xF8 | record.bitDepthChromaMinus8));
    // The average frame rate is written as 0 whatever the field holds.
    put_be16(vecOut, 0);
    put_byte(vecOut, static_cast<uint8_t>(record.constantFrameRate << 6 | record.numTemporalLayers << 3 |
                                          record.temporalIdNested << 2 | record.lengthSizeMinusOne));
    // Three arrays, always in the order VPS, SPS, PPS.
    put_byte(vecOut, 3);
    PutArray(vecOut, vecVps);
    PutArray(vecOut, vecSps);
    PutArray(vecOut, vecPps);
}
