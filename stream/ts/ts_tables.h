// The fixed program tables of the per-channel transport stream: one PAT and
// four PMTs (H.264 or H.265 video with AAC or MPEG-1 audio), 188 bytes each,
// CRCs precomputed. A copy changes the continuity counter nibble of byte 3,
// and a PMT's version_number (with its CRC) when a restarted output carries
// another PMT than before.
#pragma once

#include "stream/ts/ts_types.h"

#include <cstddef>
#include <cstdint>

// Each points at 188 bytes of process-wide constant data.
extern const BYTE *const PAT_TABLE;
extern const BYTE *const PMT_H264_TABLE_AAC;
extern const BYTE *const PMT_H264_TABLE_MP3;
extern const BYTE *const PMT_H265_TABLE_AAC;
extern const BYTE *const PMT_H265_TABLE_MP3;

// The PMT for a video codec (H265 gives the H.265 tables, anything else the
// H.264 ones) and audio kind.
const BYTE *SelectPMTTable(CODEC_ID enuCodec, bool bAAC);

// The global setting bAAC, read afresh; false when the store cannot be had.
bool IsAACOutputEnabled();

// Copies a table template into a ring slot with the given continuity counter.
void WriteTablePacket(BYTE *pbyDest, const BYTE *pbyTemplate, BYTE byContinuity);
// The same with the discontinuity indicator set, in an adaptation field of
// its flags alone: the first table packet a receiver gets from a stream
// whose counters it cannot have followed (a program's start, a client's).
void WriteDiscontinuityTablePacket(BYTE *pbyDest, const BYTE *pbyTemplate, BYTE byContinuity);

// CRC-32/MPEG-2 of a section (polynomial 0x04C11DB7, initial 0xFFFFFFFF).
uint32_t TSSectionCrc32(const BYTE *pbyData, size_t nLength);

// Writes into pbyDest (188 bytes) a PMT template with version_number
// nVersion (0..31) and the CRC_32 that goes with it; version 0 gives the
// template unchanged.
void BuildVersionedPMT(BYTE *pbyDest, const BYTE *pbyTemplate, int nVersion);
