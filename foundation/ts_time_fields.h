// The transport stream's 33-bit 90 kHz time fields, written in their
// standard byte layouts; bits above the 33rd are dropped.
#pragma once

#include "foundation/values.h"

#include <cstdint>

// A PTS or DTS: 5 bytes with its 4-bit prefix and marker bits.
void WriteTSTimeStamp(BYTE *pby, BYTE byPrefix, uint64_t llStamp);

// A PCR: 33-bit base, 6 reserved bits 1, extension 0 (6 bytes).
void WriteTSPCR(BYTE *pby, uint64_t llBase);
