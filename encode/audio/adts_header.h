// ADTS framing of AAC frames (MPEG-4, LC, no CRC): the 7-byte header that the
// transport-stream packetisers and the RTMP client expect in front of every
// raw AAC frame.
#pragma once

#include "foundation/values.h"

const int ADTS_HEADER_SIZE = 7;
// The frame length field has 13 bits and counts the header too.
const int ADTS_MAX_FRAME_BYTES = 8191;

// Sampling-frequency index of the header for a rate in Hz; -1 when the rate
// has none.
int GetAdtsSampleRateIndex(ULONG lSampleRate);

// Sample rate in Hz of a sampling-frequency index; 0 for an unknown index.
ULONG GetAdtsSampleRate(int nIndex);

// Writes the header of an AAC LC frame with nPayloadBytes bytes after it.
// False (nothing written) for an unknown rate, a channel count outside 1 to 7
// or a frame longer than the header can describe.
bool WriteAdtsHeader(PBYTE pHeader, ULONG lSampleRate, int nChannels, int nPayloadBytes);
