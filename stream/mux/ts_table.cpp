/*
 * Writes the program tables of the multiplex as whole transport packets: a PAT mapping each
 * program to its PMT PID, one PMT per channel index with its video, audio and PCR PIDs, and an SDT
 * that spans several packets. PAT and PMT fit one packet and go straight into the caller's buffer;
 * the SDT section is built once into m_SDTTable and handed out a packet per GenSDTTable call, with
 * m_nSDTCount and m_nSDTPos tracking progress. Every section ends in a CRC from the table the
 * constructor fills, and SetStartPID moves the PID bases every later table uses.
 */
#include "stream/mux/ts_table.h"

#include "foundation/globals.h"
#include "foundation/parse_channel_setting_config.h"
#include "foundation/parse_global_setting_config.h"

#include <cstring>

namespace {

const uint32_t CRC32_POLYNOMIAL = 0x04C11DB7u;

const BYTE TABLE_ID_PAT = 0x00;
const BYTE TABLE_ID_PMT = 0x02;
const BYTE TABLE_ID_SDT = 0x42;
const BYTE STREAM_TYPE_H264 = 0x1B;
const BYTE STREAM_TYPE_H265 = 0x24;
const BYTE STREAM_TYPE_AAC = 0x0F;
const BYTE STREAM_TYPE_MPEG_AUDIO = 0x03;
const BYTE DESCRIPTOR_SERVICE = 0x48;
const BYTE SERVICE_TYPE_DIGITAL_TV = 0x01;
const BYTE CHARACTER_TABLE_UTF8 = 0x15;

// Header bytes of the SDT section before the first service (table_id ..
// reserved_future_use), and the fixed bytes of one service entry besides its name.
const int SDT_HEAD_BYTES = 11;
const int SDT_SERVICE_FIXED_BYTES = 11;
const int SECTION_BYTES_MAX = 1024;
// 11 + 8 × (11 + 115) + 4 = 1023, within 1024.
static_assert(SDT_HEAD_BYTES + MUX_PROGRAM_MAX * (SDT_SERVICE_FIXED_BYTES + MUX_SDT_NAME_BYTES_MAX) + 4 <=
                  SECTION_BYTES_MAX,
              "the largest SDT section stays within a section's 1024 bytes");
// The 4-byte packet header and the pointer_field precede the section: 5 + 1024 = 1029 fits the
// 1660-byte buffer.
static_assert(5 + SECTION_BYTES_MAX <= MUX_SDT_TABLE_SIZE, "the largest SDT section fits its packets");

// The counter is written as it stands and then advanced mod 16, so 15 is written and the caller is
// left with 0.
void WriteHeader(unsigned char *pPacket, bool bUnitStart, uint32_t nPID, int &nCounter)
{
    pPacket[0] = 0x47;
    pPacket[1] = static_cast<BYTE>((bUnitStart ? 0x40 : 0x00) | ((nPID >> 8) & 0x1F));
    pPacket[2] = static_cast<BYTE>(nPID & 0xFF);
    pPacket[3] = static_cast<BYTE>(0x10 | (nCounter & 0x0F));
    nCounter = (nCounter + 1) & 0x0F;
}

// 0xE0 plus the PID's high 5 bits, then its low byte.
void WritePID(unsigned char *p, uint32_t nPID)
{
    p[0] = static_cast<BYTE>(0xE0 | ((nPID >> 8) & 0x1F));
    p[1] = static_cast<BYTE>(nPID & 0xFF);
}

void WriteShortBE(unsigned char *p, uint32_t nValue)
{
    p[0] = static_cast<BYTE>((nValue >> 8) & 0xFF);
    p[1] = static_cast<BYTE>(nValue & 0xFF);
}

bool IsValidProgram(const tagSendTSChannelInfo &program)
{
    return program.nChannelIndex >= 1 && program.nChannelIndex <= MUX_PROGRAM_MAX;
}

// The programs that go into the tables: valid channel numbers, at most eight.
QVector<tagSendTSChannelInfo> TablePrograms(const QVector<tagSendTSChannelInfo> &vecPrograms)
{
    QVector<tagSendTSChannelInfo> vecResult;
    for (const tagSendTSChannelInfo &program : vecPrograms) {
        // Invalid programs are skipped without using up one of the slots; order is kept and
        // duplicates are not removed.
        if (IsValidProgram(program) && vecResult.size() < MUX_PROGRAM_MAX)
            vecResult.append(program);
    }
    return vecResult;
}

} // namespace

bool IsPCROnVideoPID(uint32_t nFPGAVersion, bool bPCRShare)
{
    return nFPGAVersion >= MUX_FPGA_VERSION_OWN_PCR && !bPCRShare;
}

MUX_PMT_INFO ReadPMTInfo(int nChannelIndex, uint32_t nFPGAVersion)
{
    MUX_PMT_INFO pmtInfo;
    GLOBAL_SETTING_INFO globalSettingInfo;
    // When the global copy fails, bAAC keeps its false default.
    if (GetGlobalSettingCopy(&globalSettingInfo)) {
        pmtInfo.bPCROnVideo = IsPCROnVideoPID(nFPGAVersion, globalSettingInfo.bPCRShare);
        pmtInfo.bAAC = globalSettingInfo.bAAC;
    } else {
        pmtInfo.bPCROnVideo = IsPCROnVideoPID(nFPGAVersion, false);
    }
    CParseChannelSettingConfig *pChannelStore = CParseChannelSettingConfig::NewInstance();
    if (nullptr != pChannelStore) {
        CHANNEL_SETTING_INFO channelSettingInfo;
        // The channel store is keyed by channel number, index + 1; if the lookup fails bHevc stays
        // false.
        if (pChannelStore->GetChannelSettingInfo(static_cast<unsigned int>(nChannelIndex + 1), &channelSettingInfo,
                                                 true))
            pmtInfo.bHevc = H265 == channelSettingInfo.enuCodec;
        // Each NewInstance here is paired with a DestoryInstance before returning.
        CParseChannelSettingConfig::DestoryInstance();
    }
    return pmtInfo;
}

QByteArray ServiceNameBytes(const QString &strName)
{
    QByteArray abyName = strName.toUtf8();
    if (abyName.size() <= MUX_SDT_NAME_BYTES_MAX)
        return abyName;
    // Back up over continuation bytes (10xxxxxx) to the start of the character
    // that would be split.
    int nCut = MUX_SDT_NAME_BYTES_MAX;
    // abyName[nCut] exists because the size exceeds the bound. Example: a 3-byte character at
    // 113..115 backs the cut from 115 to 113, dropping the whole character.
    while (nCut > 0 && 0x80 == (static_cast<BYTE>(abyName[nCut]) & 0xC0))
        --nCut;
    abyName.truncate(nCut);
    return abyName;
}

CTSTable::CTSTable()
    : m_nSDTCount(0), m_nSDTPos(0), m_nSDTVersionNum(0), m_SDTTable{}, m_CRC32Table{},
      m_nPMTStartPID(MUX_DEFAULT_PMT_START_PID), m_nVideoStartPID(MUX_DEFAULT_VIDEO_START_PID)
{
    // Each entry is byte i placed in the top 8 bits and shifted through the polynomial 8 times,
    // MSB first.
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t nCrc = i << 24;
        for (int nBit = 0; nBit < 8; ++nBit)
            nCrc = (nCrc & 0x80000000u) ? (nCrc << 1) ^ CRC32_POLYNOMIAL : nCrc << 1;
        m_CRC32Table[i] = nCrc;
    }
}

void CTSTable::SetStartPID(const MUX_START_PID &startPID)
{
    m_nPMTStartPID = startPID.nPMTStartPID;
    m_nVideoStartPID = startPID.nVideoStartPID;
}

uint32_t CTSTable::GetCRC32(const unsigned char *pData, unsigned long lLength) const
{
    uint32_t nCrc = 0xFFFFFFFFu;
    for (unsigned long i = 0; i < lLength; ++i)
        nCrc = (nCrc << 8) ^ m_CRC32Table[((nCrc >> 24) ^ pData[i]) & 0xFF];
    return nCrc;
}

// The CRC is appended big-endian right after the nLength bytes, so the buffer needs 4 bytes more.
void CTSTable::WriteCRC(unsigned char *pSection, int nLength) const
{
    const uint32_t nCrc = GetCRC32(pSection, static_cast<unsigned long>(nLength));
    pSection[nLength] = static_cast<BYTE>(nCrc >> 24);
    pSection[nLength + 1] = static_cast<BYTE>(nCrc >> 16);
    pSection[nLength + 2] = static_cast<BYTE>(nCrc >> 8);
    pSection[nLength + 3] = static_cast<BYTE>(nCrc);
}

void CTSTable::GenPATTable(unsigned char *pPacket, int &nCounter, const QVector<tagSendTSChannelInfo> &vecPrograms)
{
    const QVector<tagSendTSChannelInfo> vecTablePrograms = TablePrograms(vecPrograms);
    // Filling with 0xFF first makes every byte after the CRC stuffing.
    std::memset(pPacket, 0xFF, MUX_PACKET_SIZE);
    WriteHeader(pPacket, true, MUX_PID_PAT, nCounter);
    // 5 fixed bytes after the length field, 4 per program and the 4-byte CRC: 2 programs give 17.
    const int nSectionLength = 4 * vecTablePrograms.size() + 9;
    const BYTE abyHead[] = {0x00, TABLE_ID_PAT, static_cast<BYTE>(0xB0 | (nSectionLength >> 8)),
                            static_cast<BYTE>(nSectionLength & 0xFF), 0x00, 0x00, 0xC1, 0x00, 0x00};
    std::memcpy(pPacket + 4, abyHead, sizeof(abyHead));
    unsigned char *p = pPacket + 4 + sizeof(abyHead);
    for (const tagSendTSChannelInfo &program : vecTablePrograms) {
        // The same value is written first as the program_number, then as the PMT PID.
        const uint32_t nPMTPID = m_nPMTStartPID + static_cast<uint32_t>(program.nChannelIndex - 1);
        WriteShortBE(p, nPMTPID);
        WritePID(p + 2, nPMTPID);
        p += 4;
    }
    // The CRC covers table_id at byte 5 through the last program; with 2 programs that is 16
    // bytes, CRC at 21..24.
    WriteCRC(pPacket + 5, static_cast<int>(p - (pPacket + 5)));
}

bool CTSTable::GenPMTTable(unsigned char *pPacket, int &nCounter, int nChannelIndex)
{
    // Checked here too so the settings stores are not read for a bad index.
    if (nChannelIndex < 0 || nChannelIndex >= MUX_PROGRAM_MAX)
        return false;
    return GenPMTTable(pPacket, nCounter, nChannelIndex, ReadPMTInfo(nChannelIndex, g_nFPGAVersion));
}

bool CTSTable::GenPMTTable(unsigned char *pPacket, int &nCounter, int nChannelIndex, const MUX_PMT_INFO &pmtInfo)
{
    if (nChannelIndex < 0 || nChannelIndex >= MUX_PROGRAM_MAX)
        return false;
    const uint32_t nChannel = static_cast<uint32_t>(nChannelIndex);
    const uint32_t nPMTPID = m_nPMTStartPID + nChannel;
    // Two PIDs per channel: video at the even offset, audio right after it.
    const uint32_t nVideoPID = m_nVideoStartPID + 2 * nChannel;
    std::memset(pPacket, 0xFF, MUX_PACKET_SIZE);
    WriteHeader(pPacket, true, nPMTPID, nCounter);
    // section_length 0x17 = 23: 9 fixed bytes, two 5-byte stream entries without descriptors, and
    // the CRC.
    const BYTE abyHead[] = {0x00, TABLE_ID_PMT, 0xB0, 0x17};
    std::memcpy(pPacket + 4, abyHead, sizeof(abyHead));
    WriteShortBE(pPacket + 8, nPMTPID);
    pPacket[10] = 0xC1;
    pPacket[11] = 0x00;
    pPacket[12] = 0x00;
    WritePID(pPacket + 13, pmtInfo.bPCROnVideo ? nVideoPID : MUX_PID_NO_PCR);
    pPacket[15] = 0xF0;
    pPacket[16] = 0x00;
    const BYTE abyStreamType[2] = {pmtInfo.bHevc ? STREAM_TYPE_H265 : STREAM_TYPE_H264,
                                   pmtInfo.bAAC ? STREAM_TYPE_AAC : STREAM_TYPE_MPEG_AUDIO};
    // The stream entries sit at bytes 17 and 22; the audio PID is the video PID + 1.
    for (uint32_t nStream = 0; nStream < 2; ++nStream) {
        unsigned char *p = pPacket + 17 + 5 * nStream;
        p[0] = abyStreamType[nStream];
        WritePID(p + 1, nVideoPID + nStream);
        p[3] = 0xF0;
        p[4] = 0x00;
    }
    // 22 bytes from byte 5 end at byte 26; the CRC fills 27..30.
    WriteCRC(pPacket + 5, 22);
    return true;
}

// nCounter is taken by value, so GenSDTTable advances the caller's counter itself.
void CTSTable::BuildSDTSection(int nCounter, const QVector<tagSendTSChannelInfo> &vecPrograms)
{
    std::memset(m_SDTTable, 0xFF, sizeof(m_SDTTable));
    WriteHeader(m_SDTTable, true, MUX_PID_SDT, nCounter);
    // section_length is left 0 here and patched once the service loop's size is known.
    const BYTE abyHead[] = {0x00, TABLE_ID_SDT, 0xF0, 0x00, 0x00, 0x00,
                            static_cast<BYTE>(0xC1 | ((m_nSDTVersionNum & 0x1F) << 1)),
                            0x00, 0x00, 0x00, 0x00, 0xFF};
    std::memcpy(m_SDTTable + 4, abyHead, sizeof(abyHead));
    int nPos = 4 + static_cast<int>(sizeof(abyHead));
    for (const tagSendTSChannelInfo &program : TablePrograms(vecPrograms)) {
        const QByteArray abyName = ServiceNameBytes(program.strChannelName);
        const int nName = abyName.size();
        // Descriptor tag, its length, service_type, provider name length, service name length and
        // the UTF-8 selector give 6 bytes besides the name.
        const int nLoopLength = 6 + nName;
        BYTE *p = m_SDTTable + nPos;
        WriteShortBE(p, m_nPMTStartPID + static_cast<uint32_t>(program.nChannelIndex - 1));
        p[2] = 0xFC;
        p[3] = static_cast<BYTE>(0x80 | ((nLoopLength >> 8) & 0x0F));
        p[4] = static_cast<BYTE>(nLoopLength & 0xFF);
        p[5] = DESCRIPTOR_SERVICE;
        p[6] = static_cast<BYTE>(4 + nName);
        p[7] = SERVICE_TYPE_DIGITAL_TV;
        p[8] = 0x00;
        p[9] = static_cast<BYTE>(1 + nName);
        p[10] = CHARACTER_TABLE_UTF8;
        std::memcpy(p + SDT_SERVICE_FIXED_BYTES, abyName.constData(), static_cast<size_t>(nName));
        nPos += SDT_SERVICE_FIXED_BYTES + nName;
    }
    // section_length counts from behind its own field to the end of the CRC.
    const int nSectionLength = nPos - 4;
    m_SDTTable[6] = static_cast<BYTE>(0xF0 | ((nSectionLength >> 8) & 0x0F));
    m_SDTTable[7] = static_cast<BYTE>(nSectionLength & 0xFF);
    // The CRC covers nPos - 5 bytes from table_id and lands at nPos..nPos + 3.
    WriteCRC(m_SDTTable + 5, nPos - 5);
    m_nSDTPos = static_cast<unsigned int>(nPos + 3);
}

bool CTSTable::GenSDTTable(unsigned char *pPacket, int &nCounter, const QVector<tagSendTSChannelInfo> &vecPrograms)
{
    // A zero count means the previous section is done or none was built yet; programs changed
    // mid-section are only seen at the next build.
    if (0 == m_nSDTCount) {
        BuildSDTSection(nCounter, vecPrograms);
        nCounter = (nCounter + 1) & 0x0F;
        std::memcpy(pPacket, m_SDTTable, MUX_PACKET_SIZE);
        m_nSDTCount = 1;
        return true;
    }
    // Packet k ≥ 1 carries bytes 4 + 184k onward. An empty program list gives m_nSDTPos 19, so the
    // second call ends the cycle; the largest section gives 6 packets.
    const unsigned int nStart = MUX_PACKET_PAYLOAD * m_nSDTCount + 4;
    if (nStart > m_nSDTPos) {
        // The section has gone out completely: the next call starts a new one.
        m_nSDTCount = 0;
        m_nSDTPos = 0;
        WriteNullPacket(pPacket);
        return false;
    }
    WriteHeader(pPacket, false, MUX_PID_SDT, nCounter);
    // Bytes past the CRC are 0xFF from the build's memset, so the last packet is stuffed.
    std::memcpy(pPacket + 4, m_SDTTable + nStart, MUX_PACKET_PAYLOAD);
    ++m_nSDTCount;
    return true;
}
