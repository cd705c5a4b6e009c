// The transport stream's 33-bit 90 kHz time fields, written in their
// standard byte layouts; bits above the 33rd are dropped.
#pragma once

#include "foundation/values.h"

#include <cstdint>

// A PTS or DTS: 5 bytes with its 4-bit prefix and marker bits.
void WriteTSTimeStamp(BYTE *pby, BYTE byPrefix, uint64_t llStamp);
// The 33-bit value of a PTS or DTS field (5 bytes).
uint64_t ReadTSTimeStamp(const BYTE *pby);

// A PCR: 33-bit base, 6 reserved bits 1, extension 0 (6 bytes).
void WriteTSPCR(BYTE *pby, uint64_t llBase);

// A PCR from a 27 MHz clock value, taken modulo the PCR's range (so a
// negative value wraps as the field does): base = value / 300 (33 bits),
// extension = value % 300.
void WriteTSProgramClock(BYTE *pby, int64_t llClock);

// The 27 MHz value of a PCR field (6 bytes).
int64_t ReadTSProgramClock(const BYTE *pby);

// The nearest signed distance llA - llB of two PCR values across the PCR's
// wrap.
int64_t TSProgramClockDistance(int64_t llA, int64_t llB);

// Ticks of the 27 MHz program clock per 90 kHz tick and per microsecond.
const int64_t TS_CLOCK_PER_STAMP_TICK = 300;
const int64_t TS_CLOCK_PER_US = 27;
