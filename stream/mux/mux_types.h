// Vocabulary of the card multiplex: packet size, the fixed PIDs, the PID plan
// limits and the null packet that fills a round.
#pragma once

#include "foundation/values.h"

const int MUX_PACKET_SIZE = 188;
// Payload bytes of one packet without adaptation field.
const int MUX_PACKET_PAYLOAD = 184;
// Programs of the multiplex: one per capture channel at most.
const int MUX_PROGRAM_MAX = VIDEO_DEVICE_NUM;

const uint32_t MUX_PID_PAT = 0x0000;
const uint32_t MUX_PID_SDT = 0x0011;
// Named as the PCR PID when the card itself inserts the program clock.
const uint32_t MUX_PID_NO_PCR = 0x1FFE;
const uint32_t MUX_PID_NULL = 0x1FFF;

// PMTs on start .. start + 7, streams on start + 8 .. start + 23.
const uint32_t MUX_DEFAULT_PMT_START_PID = 180;
const uint32_t MUX_DEFAULT_VIDEO_START_PID = 188;
const uint32_t MUX_PID_SPAN = MUX_PROGRAM_MAX + 2 * MUX_PROGRAM_MAX; // 24
// Accepted PMT start PIDs: above the DVB service-information PIDs 0x00..0x1F
// (NIT, SDT, EIT, ...) and with the last stream PID below 0x1FFB, so no
// program PID meets a reserved PID, the no-PCR marker or the null PID.
const uint32_t MUX_PMT_START_PID_MIN = 0x20;
const uint32_t MUX_PMT_START_PID_MAX = 0x1FFA - (MUX_PID_SPAN - 1); // 8163

// The FPGA version from which the multiplexer writes the PCR itself.
const uint32_t MUX_FPGA_VERSION_OWN_PCR = 7;

// A null packet: PID 0x1FFF, payload only, 184 bytes 0xFF.
extern const BYTE *const TS_NULL_TABLE;

// Writes a null packet into 188 bytes.
void WriteNullPacket(BYTE *pbyPacket);
