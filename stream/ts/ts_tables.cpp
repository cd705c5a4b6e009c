/*
 * Builds the PAT and the four PMT packets at compile time from the listed heads padded with 0xFF,
 * and exposes them as constant pointers. Callers never write to these; they copy one into a ring
 * slot. A plain copy gets a new continuity counter, a discontinuity copy also gets an adaptation
 * field, and a PMT copy can get a new version number with its CRC recomputed to match.
 */
#include "stream/ts/ts_tables.h"

#include "foundation/parse_global_setting_config.h"

#include <cstring>

namespace {

// A 188-byte table packet: the listed head, then 0xFF.
struct CTablePacket {
    BYTE m_abyData[TS_PACKET_SIZE];
    // N is deduced from the array, so a head longer than a packet fails to compile. The loop runs
    // in a constant expression, so each packet is built without any start-up code.
    template <size_t N>
    constexpr CTablePacket(const BYTE (&abyHead)[N]) : m_abyData{}
    {
        static_assert(N <= TS_PACKET_SIZE, "table head fits one packet");
        for (int i = 0; i < TS_PACKET_SIZE; ++i)
            m_abyData[i] = i < static_cast<int>(N) ? abyHead[i] : 0xFF;
    }
};

constexpr BYTE PAT_HEAD[] = {
    0x47, 0x40, 0x00, 0x10, 0x00,             // header, pointer_field
    0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00, // table_id .. last_section_number
    0x00, 0x01, 0xF0, 0x01,                   // program 1 -> PMT PID 0x1001
    0x2E, 0x70, 0x19, 0x05,                   // CRC_32
};

// The variants differ only in the video and audio bytes and the four CRC bytes. Each variant gives
// its own CRC because the CRC covers the bytes before it.
#define PMT_HEAD(name, video, audio, c0, c1, c2, c3)                              \
    constexpr BYTE name[] = {                                                     \
        0x47, 0x50, 0x01, 0x10, 0x00,                                             \
        0x02, 0xB0, 0x17, 0x00, 0x01, 0xC1, 0x00, 0x00,                           \
        0xE1, 0x00, 0xF0, 0x00,                                                   \
        video, 0xE1, 0x00, 0xF0, 0x00,                                            \
        audio, 0xE1, 0x01, 0xF0, 0x00,                                            \
        c0, c1, c2, c3,                                                           \
    };

PMT_HEAD(PMT_H264_AAC_HEAD, 0x1B, 0x0F, 0x2F, 0x44, 0xB9, 0x9B)
PMT_HEAD(PMT_H264_MP3_HEAD, 0x1B, 0x03, 0x4E, 0x59, 0x3D, 0x1E)
PMT_HEAD(PMT_H265_AAC_HEAD, 0x24, 0x0F, 0xC7, 0x72, 0xB7, 0xCB)
PMT_HEAD(PMT_H265_MP3_HEAD, 0x24, 0x03, 0xA6, 0x6F, 0x33, 0x4E)
#undef PMT_HEAD

constexpr CTablePacket PAT_PACKET(PAT_HEAD);
constexpr CTablePacket PMT_H264_AAC_PACKET(PMT_H264_AAC_HEAD);
constexpr CTablePacket PMT_H264_MP3_PACKET(PMT_H264_MP3_HEAD);
constexpr CTablePacket PMT_H265_AAC_PACKET(PMT_H265_AAC_HEAD);
constexpr CTablePacket PMT_H265_MP3_PACKET(PMT_H265_MP3_HEAD);

} // namespace

// The packets are constant-initialised, so these pointers are valid before any dynamic initialiser
// can read them.
const BYTE *const PAT_TABLE = PAT_PACKET.m_abyData;
const BYTE *const PMT_H264_TABLE_AAC = PMT_H264_AAC_PACKET.m_abyData;
const BYTE *const PMT_H264_TABLE_MP3 = PMT_H264_MP3_PACKET.m_abyData;
const BYTE *const PMT_H265_TABLE_AAC = PMT_H265_AAC_PACKET.m_abyData;
const BYTE *const PMT_H265_TABLE_MP3 = PMT_H265_MP3_PACKET.m_abyData;

const BYTE *SelectPMTTable(CODEC_ID enuCodec, bool bAAC)
{
    if (H265 == enuCodec)
        return bAAC ? PMT_H265_TABLE_AAC : PMT_H265_TABLE_MP3;
    return bAAC ? PMT_H264_TABLE_AAC : PMT_H264_TABLE_MP3;
}

bool IsAACOutputEnabled()
{
    GLOBAL_SETTING_INFO globalSettingInfo;
    // If the copy fails, the && stops before reading bAAC, which may be unset.
    return GetGlobalSettingCopy(&globalSettingInfo) && globalSettingInfo.bAAC;
}

void WriteTablePacket(BYTE *pbyDest, const BYTE *pbyTemplate, BYTE byContinuity)
{
    std::memcpy(pbyDest, pbyTemplate, TS_PACKET_SIZE);
    // Keeps the template's upper nibble of byte 3 and takes only the low four bits of
    // byContinuity: 0x13 gives counter 3.
    pbyDest[3] = static_cast<BYTE>((pbyTemplate[3] & 0xF0) | (byContinuity & 0x0F));
}

void WriteDiscontinuityTablePacket(BYTE *pbyDest, const BYTE *pbyTemplate, BYTE byContinuity)
{
    // Header, then an adaptation field of its flags byte alone; the payload
    // behind loses two bytes of the section's trailing stuffing.
    const int HEADER_SIZE = 4;
    const int FIELD_SIZE = 2;
    const BYTE ADAPTATION_AND_PAYLOAD = 0x30;
    const BYTE FLAG_DISCONTINUITY = 0x80;
    std::memcpy(pbyDest, pbyTemplate, HEADER_SIZE);
    // Byte 3 is rebuilt, not copied, because it must now announce an adaptation field ahead of the
    // payload.
    pbyDest[3] = static_cast<BYTE>(ADAPTATION_AND_PAYLOAD | (byContinuity & 0x0F));
    // The length counts the bytes after itself, here only the flags byte, so it is 1.
    pbyDest[HEADER_SIZE] = FIELD_SIZE - 1;
    pbyDest[HEADER_SIZE + 1] = FLAG_DISCONTINUITY;
    // The copy stops two bytes short of the template's end, dropping trailing 0xFF bytes.
    std::memcpy(pbyDest + HEADER_SIZE + FIELD_SIZE, pbyTemplate + HEADER_SIZE,
                TS_PACKET_SIZE - HEADER_SIZE - FIELD_SIZE);
}

uint32_t TSSectionCrc32(const BYTE *pbyData, size_t nLength)
{
    uint32_t nCrc = 0xFFFFFFFFu;
    for (size_t i = 0; i < nLength; ++i) {
        nCrc ^= static_cast<uint32_t>(pbyData[i]) << 24;
        // Shifts MSB-first with no reflection or final XOR. The result is written to the section
        // as it stands.
        for (int nBit = 0; nBit < 8; ++nBit)
            nCrc = (nCrc & 0x80000000u) ? (nCrc << 1) ^ 0x04C11DB7u : nCrc << 1;
    }
    return nCrc;
}

void BuildVersionedPMT(BYTE *pbyDest, const BYTE *pbyTemplate, int nVersion)
{
    // Section from table_id (byte 5); its length field counts from byte 8 and
    // ends with the 4-byte CRC.
    const int SECTION_START = 5;
    const int VERSION_BYTE = 10;
    std::memcpy(pbyDest, pbyTemplate, TS_PACKET_SIZE);
    // Version 0 keeps the template's own CRC untouched.
    if (0 == nVersion)
        return;
    const int nSectionLength = ((pbyTemplate[6] & 0x0F) << 8) | pbyTemplate[7];
    // The CRC sits at the section's last four bytes. For a section length of 20, nCrcAt is
    // 5+3+20-4 = 24, and the CRC covers bytes 5..23.
    const int nCrcAt = SECTION_START + 3 + nSectionLength - 4;
    // The mask 0xC1 keeps the top two bits and current_next_indicator. For example, nVersion 3
    // puts 6 into bits 1..5, and nVersion 33 wraps to 1.
    pbyDest[VERSION_BYTE] = static_cast<BYTE>((pbyTemplate[VERSION_BYTE] & 0xC1) | ((nVersion & 0x1F) << 1));
    const uint32_t nCrc = TSSectionCrc32(pbyDest + SECTION_START, static_cast<size_t>(nCrcAt - SECTION_START));
    // The CRC is stored big-endian, most significant byte first.
    for (int i = 0; i < 4; ++i)
        pbyDest[nCrcAt + i] = static_cast<BYTE>(nCrc >> (24 - 8 * i));
}
