/*
 * Builds the pieces of the multiplex's 188-byte transport packets: WriteMuxPESHeader lays out the
 * PES header of one audio or video sample, MuxPacketRoom and CountMuxPackets size how many packets
 * header plus payload take, and WriteMuxPacket fills one packet. WriteMuxPacket rejects more bytes
 * than MuxPacketRoom allows, so a caller splitting a sample must keep each packet within that
 * room, and only the first packet's room shrinks for a PCR. MuxPacketHasPCR and
 * MuxPacketAnnouncesTimeBase read back the adaptation field WriteMuxPacket wrote.
 */
#include "stream/mux/ts_buffer_packet.h"

#include "foundation/ts_time_fields.h"
#include "stream/mux/mux_types.h"

#include <cstring>

namespace {

const BYTE STREAM_ID_VIDEO = 0xE0;
const BYTE STREAM_ID_AUDIO = 0xC0;
const BYTE PTS_ONLY_PREFIX = 0x2;
const BYTE PTS_WITH_DTS_PREFIX = 0x3;
const BYTE DTS_PREFIX = 0x1;
const ULONG PES_PACKET_LENGTH_MAX = 0xFFFF;
// random_access_indicator and PCR_flag
const BYTE PCR_FIELD_FLAGS = 0x50;
const BYTE DISCONTINUITY_FLAG = 0x80;
const BYTE ADAPTATION_FIELD_PRESENT = 0x20;
const BYTE PAYLOAD_PRESENT = 0x10;
const BYTE PCR_FLAG = 0x10;

} // namespace

int WriteMuxPESHeader(BYTE *pbyHeader, bool bVideo, ULONG lPts, ULONG lDts, ULONG lLength)
{
    // Audio never gets a DTS, even when lDts differs from lPts.
    const bool bDts = bVideo && lDts != lPts;
    const int nHeaderData = bDts ? 10 : 5;
    // The PES length counts the 3 flag and header-length bytes, the timestamps and the payload:
    // 1000 audio bytes give 1000 + 5 + 3 = 1008.
    const ULONG lPESLength = lLength + static_cast<ULONG>(nHeaderData) + 3;
    // A length beyond 16 bits is written as 0 rather than truncated.
    const ULONG lField = lPESLength > PES_PACKET_LENGTH_MAX ? 0 : lPESLength;
    pbyHeader[0] = 0x00;
    pbyHeader[1] = 0x00;
    pbyHeader[2] = 0x01;
    pbyHeader[3] = bVideo ? STREAM_ID_VIDEO : STREAM_ID_AUDIO;
    pbyHeader[4] = static_cast<BYTE>(lField >> 8);
    pbyHeader[5] = static_cast<BYTE>(lField);
    pbyHeader[6] = 0x80;
    pbyHeader[7] = bDts ? 0xC0 : 0x80;
    pbyHeader[8] = static_cast<BYTE>(nHeaderData);
    WriteTSTimeStamp(pbyHeader + 9, bDts ? PTS_WITH_DTS_PREFIX : PTS_ONLY_PREFIX, lPts);
    if (bDts)
        WriteTSTimeStamp(pbyHeader + 14, DTS_PREFIX, lDts);
    // 9 fixed bytes plus 5 or 10 timestamp bytes give 14 or 19.
    return bDts ? MUX_PES_HEADER_PTS_DTS : MUX_PES_HEADER_PTS;
}

int MuxPacketRoom(bool bPCR)
{
    return MUX_PACKET_PAYLOAD - (bPCR ? MUX_PCR_FIELD_BYTES : 0);
}

ULONG CountMuxPackets(int nHead, ULONG lLength, bool bPCR)
{
    const ULONG lTotal = static_cast<ULONG>(nHead) + lLength;
    const ULONG lFirst = static_cast<ULONG>(MuxPacketRoom(bPCR));
    if (lTotal <= lFirst)
        return 1;
    // Example: nHead 14, lLength 1000, bPCR: 1014 bytes, 176 in the first packet, 838 left need
    // ceil(838 / 184) = 5 more, so 6 packets.
    return 1 + (lTotal - lFirst + MUX_PACKET_PAYLOAD - 1) / MUX_PACKET_PAYLOAD;
}

bool WriteMuxPacket(BYTE *pbyPacket, const MUX_PACKET_INFO &info, const BYTE *pbyHead, int nHead, const BYTE *pbyData,
                    int nData)
{
    const int nRoom = MuxPacketRoom(info.bPCR);
    // Checked before any byte is written, so a false return leaves the packet untouched.
    if (nHead < 0 || nData < 0 || nHead + nData > nRoom)
        return false;
    const int nStuffing = nRoom - nHead - nData;
    BYTE *p = pbyPacket;
    p[0] = 0x47;
    p[1] = static_cast<BYTE>((info.bUnitStart ? 0x40 : 0x00) | ((info.nPID >> 8) & 0x1F));
    p[2] = static_cast<BYTE>(info.nPID & 0xFF);
    // Only the low 4 bits of the counter are used; advancing it is the caller's job.
    p[3] = static_cast<BYTE>(PAYLOAD_PRESENT | (info.nCounter & 0x0F));
    p += 4;
    if (info.bPCR) {
        pbyPacket[3] |= ADAPTATION_FIELD_PRESENT;
        // adaptation_field_length excludes its own byte: 10 stuffing bytes give 7 + 10 = 17.
        p[0] = static_cast<BYTE>(MUX_PCR_FIELD_BYTES - 1 + nStuffing);
        p[1] = static_cast<BYTE>(PCR_FIELD_FLAGS | (info.bDiscontinuity ? DISCONTINUITY_FLAG : 0));
        WriteTSPCR(p + 2, info.lPCRBase);
        std::memset(p + MUX_PCR_FIELD_BYTES, 0xFF, static_cast<size_t>(nStuffing));
        p += MUX_PCR_FIELD_BYTES + nStuffing;
    } else if (nStuffing > 0) {
        pbyPacket[3] |= ADAPTATION_FIELD_PRESENT;
        // A single stuffing byte is a bare length byte of 0, with no flags byte.
        p[0] = static_cast<BYTE>(nStuffing - 1);
        if (nStuffing > 1) {
            p[1] = 0x00;
            std::memset(p + 2, 0xFF, static_cast<size_t>(nStuffing - 2));
        }
        p += nStuffing;
    }
    if (nHead > 0)
        std::memcpy(p, pbyHead, static_cast<size_t>(nHead));
    if (nData > 0)
        std::memcpy(p + nHead, pbyData, static_cast<size_t>(nData));
    return true;
}

bool MuxPacketHasPCR(const BYTE *pbyPacket)
{
    // The length must reach the PCR's bytes before the flags byte is trusted.
    return (pbyPacket[3] & ADAPTATION_FIELD_PRESENT) && pbyPacket[4] >= MUX_PCR_FIELD_BYTES - 1 &&
           (pbyPacket[5] & PCR_FLAG);
}

bool MuxPacketAnnouncesTimeBase(const BYTE *pbyPacket)
{
    return MuxPacketHasPCR(pbyPacket) && (pbyPacket[5] & DISCONTINUITY_FLAG);
}
