// HEVC decoder configuration record (ISO/IEC 14496-15) built from the
// stream's VPS, SPS and PPS: profile, tier and level merged from the VPS and
// SPS, temporal layering from both, and the three parameter sets as arrays.
#pragma once

#include "stream/rtmp/amf_writer.h"

#include <cstdint>

typedef struct PartialHEVCDecoderConfigurationRecord {
    uint8_t configurationVersion;
    uint8_t general_profile_space;
    uint8_t general_tier_flag;
    uint8_t general_profile_idc;
    uint32_t general_profile_compatibility_flags;
    uint64_t general_constraint_indicator_flags;
    uint8_t general_level_idc;
    uint8_t numTemporalLayers;
    uint8_t temporalIdNested;
    uint8_t parallelismType;
    uint16_t min_spatial_segmentation_idc;
    uint8_t chromaFormat;
    uint8_t bitDepthLumaMinus8;
    uint8_t bitDepthChromaMinus8;
    uint16_t avgFrameRate;
    uint8_t constantFrameRate;
    uint8_t lengthSizeMinusOne;
    uint8_t numOfArrays;
} PartialHEVCDecoderConfigurationRecord;

typedef struct HVCCProfileTierLevel {
    uint8_t profile_space;
    uint8_t tier_flag;
    uint8_t profile_idc;
    uint32_t profile_compatibility_flags;
    uint64_t constraint_indicator_flags;
    uint8_t level_idc;
} HVCCProfileTierLevel;

// One stored parameter set: a NAL unit with its header, without start code.
const unsigned int PARAMETER_SET_MAX_BYTES = 1024;

enum HEVC_NAL_TYPE : int {
    HEVC_NAL_VPS = 32,
    HEVC_NAL_SPS = 33,
    HEVC_NAL_PPS = 34,
    HEVC_NAL_AUD = 35,
};

class CHevcRecordBuilder
{
public:
    CHevcRecordBuilder();

    void InitPartialHEVCDecCR();
    // Takes one parameter set (NAL header included): VPS and SPS are parsed
    // into the record, the PPS sets the parallelism type. Other types and
    // empty units are ignored.
    void OnParameterSet(const uint8_t *pNal, unsigned int nLength);
    // Appends the record with the given VPS, SPS and PPS (each may be empty).
    void WriteRecord(BYTE_VECTOR &vecOut, const BYTE_VECTOR &vecVps, const BYTE_VECTOR &vecSps,
                     const BYTE_VECTOR &vecPps);

    const PartialHEVCDecoderConfigurationRecord &GetRecord() const { return m_PartialHEVCDecCR; }
    // Emulation prevention removal of src (the unit after its NAL header)
    // into the scratch buffer; the result, at most 1024 bytes, is returned.
    const uint8_t *Nal_Unit_Extract_rbsp(const uint8_t *src, unsigned int src_len);
    unsigned int GetRbspLength() const { return m_nRBSPBufferLen; }
    void HVCC_Parse_PTL(const uint8_t *pSrc, int nSrcLen);

private:
    void ParseVps(const uint8_t *pNal, unsigned int nLength);
    void ParseSps(const uint8_t *pNal, unsigned int nLength);
    void HVCC_Update_PTL();

    uint8_t m_szRBSPBuffer[PARAMETER_SET_MAX_BYTES];
    unsigned int m_nRBSPBufferLen;
    PartialHEVCDecoderConfigurationRecord m_PartialHEVCDecCR;
    HVCCProfileTierLevel m_HVCCPTL;
};
