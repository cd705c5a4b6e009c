// Splits an Annex B byte stream (one access unit) into its NAL units at
// three- and four-byte start codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

typedef struct _NaluUnit {
    int type;            // NAL unit type (H.264: low 5 bits; H.265: bits 1..6)
    int size;            // bytes, header included, trailing zero bytes excluded
    const uint8_t *data; // into the caller's buffer, after the start code
} NaluUnit;

enum H264_NAL_TYPE : int {
    H264_NAL_IDR = 5,
    H264_NAL_SPS = 7,
    H264_NAL_PPS = 8,
    H264_NAL_AUD = 9,
};

// The NAL unit type of a unit's first byte for the codec (false: H.264).
int NalUnitType(uint8_t byHeader, bool bHevc);

// Every non-empty NAL unit of the buffer, in order. Bytes before the first
// start code are ignored. Returns the number of units found.
int SplitAnnexB(const uint8_t *pData, size_t nLength, bool bHevc, std::vector<NaluUnit> &vecUnits);
