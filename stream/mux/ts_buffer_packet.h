// Building blocks of the multiplex packetiser: the PES header of one sample
// and one 188-byte transport packet with its optional PCR and the
// adaptation-field stuffing that makes the data end exactly at byte 188.
#pragma once

#include "foundation/values.h"

#include <cstdint>

// Bytes of a PES header with a PTS only, and with a PTS and a DTS.
const int MUX_PES_HEADER_PTS = 14;
const int MUX_PES_HEADER_PTS_DTS = 19;
// Bytes of the adaptation field that carries a PCR (length byte included).
const int MUX_PCR_FIELD_BYTES = 8;
// The PCR runs this far (100 ms in 90 kHz units) behind the video's DTS.
const ULONG MUX_PCR_LEAD_TICKS = 9000;

typedef struct tagMuxPacketInfo {
    uint32_t nPID = 0;
    bool bUnitStart = false;
    int nCounter = 0;     // continuity counter, low 4 bits written
    bool bPCR = false;    // carries an adaptation field with a PCR
    ULONG lPCRBase = 0;   // 90 kHz, the low 33 bits are written
    // With bPCR: the PCR starts a new time base (discontinuity indicator).
    bool bDiscontinuity = false;
} MUX_PACKET_INFO, *PMUX_PACKET_INFO;

// Writes the PES header of a sample of lLength payload bytes: stream_id 0xE0
// (video) or 0xC0 (audio), PES_packet_length (0 when beyond 65535), the PTS
// and, for video whose DTS differs from its PTS, the DTS. Returns its length,
// MUX_PES_HEADER_PTS or MUX_PES_HEADER_PTS_DTS; pbyHeader holds at least
// MUX_PES_HEADER_PTS_DTS bytes.
int WriteMuxPESHeader(BYTE *pbyHeader, bool bVideo, ULONG lPts, ULONG lDts, ULONG lLength);

// Payload room of a packet: 184 bytes, less the PCR field when it carries one.
int MuxPacketRoom(bool bPCR);

// Packets a sample takes: nHead bytes of PES header and lLength payload bytes,
// the first packet with a PCR when bPCR.
ULONG CountMuxPackets(int nHead, ULONG lLength, bool bPCR);

// Fills one packet: the header, the PCR field when info.bPCR, stuffing, then
// nHead bytes of pbyHead and nData bytes of pbyData ending at byte 188. The
// stuffing extends the PCR field, or becomes an adaptation field of its own
// (a lone length byte for one byte, a flags byte 0x00 and 0xFF bytes for
// more). False, nothing written, when the bytes do not fit the room.
bool WriteMuxPacket(BYTE *pbyPacket, const MUX_PACKET_INFO &info, const BYTE *pbyHead, int nHead, const BYTE *pbyData,
                    int nData);

// Whether a packet carries a PCR in its adaptation field (the PCR's six bytes
// then follow the flags byte, at byte 6).
bool MuxPacketHasPCR(const BYTE *pbyPacket);
// Whether a packet's PCR announces a new time base (its discontinuity
// indicator is set).
bool MuxPacketAnnouncesTimeBase(const BYTE *pbyPacket);
