// Helpers of the packet pool tests: samples with a recognisable payload, the
// pools drained into a stream, the packets and PES units read back field by
// field, PAT and PMT for our checker, and global settings in the test's own
// directory.
#pragma once

#include "app/global.h"
#include "foundation/parse_global_setting_config.h"
#include "foundation/settings_test_support.h"
#include "stream/mux/ts_buffer.h"
#include "stream/mux/ts_table.h"
#include "tools/tscheck/ts_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

typedef std::vector<BYTE> BYTES;

// A sample record in a buffer of its own: the header, then lLength bytes
// counting up from byFirst.
class CTestSample
{
  public:
    CTestSample(ULONG lLength, ULONG lPts, ULONG lDts, WORD FrameType = 0, BYTE byFirst = 1)
        : m_vecBuffer(SAMPLE_HEADER_SIZE + lLength)
    {
        tagSample *pSample = Get();
        pSample->lSampleLength = lLength;
        pSample->lTimeStamp = lPts;
        pSample->lDecodeTimeStamp = lDts;
        pSample->FrameType = FrameType;
        for (ULONG i = 0; i < lLength; ++i)
            pSample->abySample[i] = static_cast<BYTE>(byFirst + i * 7);
    }

    tagSample *Get() { return reinterpret_cast<tagSample *>(m_vecBuffer.data()); }
    ULONG BufferBytes() const { return m_vecBuffer.size(); }
    BYTES Payload() const { return BYTES(m_vecBuffer.begin() + SAMPLE_HEADER_SIZE, m_vecBuffer.end()); }

  private:
    BYTES m_vecBuffer;
};

// A clock for the multiplex's late-video rule that stands still, so no unit
// is ever late by it: tests that are not about that rule must not depend on
// how fast the machine writes their samples (the rule has tests of its own on
// a clock of theirs).
inline int64_t StillClockUs()
{
    return 0;
}

// Every packet waiting in one pool, in reading order.
inline BYTES DrainPool(CTSBuffer &buffer, int nPool)
{
    BYTES vecStream;
    BYTE abyPacket[MUX_PACKET_SIZE];
    while (buffer.GetTSPacket(nPool, abyPacket))
        vecStream.insert(vecStream.end(), abyPacket, abyPacket + MUX_PACKET_SIZE);
    return vecStream;
}

// One transport packet, field by field.
typedef struct tagParsedPacket {
    int nPID = -1;
    bool bUnitStart = false;
    int nCounter = -1;
    bool bAdaptation = false;
    int nAdaptationLength = -1; // the adaptation_field_length byte
    bool bPCR = false;
    ULONG lPCRBase = 0;
    bool bDiscontinuity = false;
    int nStuffing = 0;          // 0xFF bytes of the adaptation field
    bool bStuffingValid = true; // flags 0x00 (or 0x50 with a PCR) and only 0xFF behind
    BYTES vecPayload;
} PARSED_PACKET;

inline ULONG ReadTimeStamp(const BYTE *p)
{
    return (static_cast<ULONG>((p[0] >> 1) & 0x07) << 30) | (static_cast<ULONG>(p[1]) << 22) |
           (static_cast<ULONG>(p[2] >> 1) << 15) | (static_cast<ULONG>(p[3]) << 7) | (p[4] >> 1);
}

inline PARSED_PACKET ParsePacket(const BYTE *p)
{
    PARSED_PACKET packet;
    EXPECT_EQ(p[0], 0x47);
    packet.nPID = ((p[1] & 0x1F) << 8) | p[2];
    packet.bUnitStart = 0 != (p[1] & 0x40);
    packet.nCounter = p[3] & 0x0F;
    EXPECT_EQ(p[3] & 0xC0, 0) << "scrambling bits";
    EXPECT_NE(p[3] & 0x10, 0) << "every packet carries payload";
    packet.bAdaptation = 0 != (p[3] & 0x20);
    int nOffset = 4;
    if (packet.bAdaptation) {
        packet.nAdaptationLength = p[4];
        const int nEnd = 5 + p[4];
        int nPos = 5;
        if (p[4] > 0) {
            packet.bPCR = 0 != (p[5] & 0x10);
            // The discontinuity indicator only ever comes with a PCR.
            packet.bDiscontinuity = 0 != (p[5] & 0x80);
            packet.bStuffingValid = p[5] == (packet.bPCR ? (packet.bDiscontinuity ? 0xD0 : 0x50) : 0x00);
            nPos = 6;
            if (packet.bPCR) {
                packet.lPCRBase = (static_cast<ULONG>(p[6]) << 25) | (static_cast<ULONG>(p[7]) << 17) |
                                  (static_cast<ULONG>(p[8]) << 9) | (static_cast<ULONG>(p[9]) << 1) | (p[10] >> 7);
                packet.bStuffingValid = packet.bStuffingValid && (p[10] & 0x7F) == 0x7E && p[11] == 0x00;
                nPos = 12;
            }
        }
        for (; nPos < nEnd && nPos < MUX_PACKET_SIZE; ++nPos) {
            packet.bStuffingValid = packet.bStuffingValid && p[nPos] == 0xFF;
            ++packet.nStuffing;
        }
        nOffset = nEnd;
    }
    if (nOffset < MUX_PACKET_SIZE)
        packet.vecPayload.assign(p + nOffset, p + MUX_PACKET_SIZE);
    return packet;
}

inline std::vector<PARSED_PACKET> ParsePackets(const BYTES &vecStream)
{
    std::vector<PARSED_PACKET> vecPackets;
    for (size_t i = 0; i + MUX_PACKET_SIZE <= vecStream.size(); i += MUX_PACKET_SIZE)
        vecPackets.push_back(ParsePacket(&vecStream[i]));
    return vecPackets;
}

// One PES unit reassembled from its packets.
typedef struct tagParsedPES {
    int nPID = -1;
    int nStreamID = -1;
    int nPESLength = -1;
    int nFlags = -1;
    int nHeaderData = -1;
    ULONG lPts = 0;
    bool bDts = false;
    ULONG lDts = 0;
    bool bPCR = false;
    ULONG lPCRBase = 0;
    bool bDiscontinuity = false;
    size_t nPackets = 0;
    BYTES vecPES;     // from the start code on
    BYTES vecPayload; // behind the PES header
} PARSED_PES;

inline std::vector<PARSED_PES> ParsePES(const BYTES &vecStream)
{
    std::vector<PARSED_PES> vecUnits;
    for (const PARSED_PACKET &packet : ParsePackets(vecStream)) {
        if (packet.bUnitStart) {
            vecUnits.emplace_back();
            vecUnits.back().nPID = packet.nPID;
            vecUnits.back().bPCR = packet.bPCR;
            vecUnits.back().lPCRBase = packet.lPCRBase;
            vecUnits.back().bDiscontinuity = packet.bDiscontinuity;
        }
        if (vecUnits.empty())
            continue; // the tail of a unit whose start was not read
        PARSED_PES &unit = vecUnits.back();
        EXPECT_EQ(packet.nPID, unit.nPID);
        unit.vecPES.insert(unit.vecPES.end(), packet.vecPayload.begin(), packet.vecPayload.end());
        ++unit.nPackets;
    }
    for (PARSED_PES &unit : vecUnits) {
        const BYTES &p = unit.vecPES;
        if (p.size() < 14 || p[0] != 0 || p[1] != 0 || p[2] != 1) {
            ADD_FAILURE() << "PES start code";
            continue;
        }
        unit.nStreamID = p[3];
        unit.nPESLength = (p[4] << 8) | p[5];
        EXPECT_EQ(p[6], 0x80);
        unit.nFlags = p[7];
        unit.nHeaderData = p[8];
        unit.lPts = ReadTimeStamp(&p[9]);
        unit.bDts = 0xC0 == unit.nFlags;
        EXPECT_EQ(p[9] >> 4, unit.bDts ? 0x3 : 0x2);
        if (unit.bDts) {
            EXPECT_EQ(p[14] >> 4, 0x1);
            unit.lDts = ReadTimeStamp(&p[14]);
        }
        for (int i : {9, 11, 13})
            EXPECT_EQ(p[i] & 1, 1) << "marker bit";
        unit.vecPayload.assign(p.begin() + 9 + unit.nHeaderData, p.end());
    }
    return vecUnits;
}

const ULONG TIME_STAMP_MASK = (1ULL << 33) - 1;

// PAT and PMT of one program (channel index nChannel), then the stream, so
// that our checker follows the PES units of both its PIDs.
inline BYTES WithTables(int nChannel, const BYTES &vecStream, uint32_t nVideoStartPID = MUX_DEFAULT_VIDEO_START_PID,
                        bool bPCROnVideo = false)
{
    CTSTable table;
    MUX_START_PID startPID;
    startPID.nVideoStartPID = nVideoStartPID;
    startPID.nPMTStartPID = nVideoStartPID - MUX_PROGRAM_MAX;
    table.SetStartPID(startPID);
    QVector<tagSendTSChannelInfo> vecPrograms(1);
    vecPrograms[0].nChannelIndex = nChannel + 1;
    BYTES vecResult(2 * MUX_PACKET_SIZE);
    int nPAT = 0, nPMT = 0;
    table.GenPATTable(vecResult.data(), nPAT, vecPrograms);
    MUX_PMT_INFO pmtInfo;
    pmtInfo.bPCROnVideo = bPCROnVideo;
    pmtInfo.bAAC = true;
    EXPECT_TRUE(table.GenPMTTable(vecResult.data() + MUX_PACKET_SIZE, nPMT, nChannel, pmtInfo));
    vecResult.insert(vecResult.end(), vecStream.begin(), vecStream.end());
    return vecResult;
}

inline TS_CHECK_REPORT CheckStream(const BYTES &vecStream)
{
    TS_CHECK_REPORT report;
    CheckTransportStream(vecStream.data(), vecStream.size(), &report);
    return report;
}

// Saves the multiplex's global settings through the store (which must be
// available).
inline void SaveMultiplexSettings(uint32_t nPCRDelay, bool bPCRShare, bool bTSOutputEnable)
{
    CParseGlobalSettingConfig *pStore = CParseGlobalSettingConfig::NewInstance();
    ASSERT_NE(nullptr, pStore);
    GLOBAL_SETTING_INFO info;
    pStore->GetGlobalSettingInfo(&info);
    info.nPCRDelay = nPCRDelay;
    info.bPCRShare = bPCRShare;
    info.bTSOutputEnable = bTSOutputEnable;
    const bool bSaved = pStore->SaveGlobalSettingInfo(info);
    CParseGlobalSettingConfig::DestoryInstance();
    ASSERT_TRUE(bSaved);
}

// Each test in a directory of its own with the global settings held open, so
// that every sample reads the record the test saved; the card's FPGA version
// and the channels' measured delays restored afterwards.
class CTSBufferTest : public CSettingsTest
{
  protected:
    void SetUp() override
    {
        CSettingsTest::SetUp();
        m_pStore = CParseGlobalSettingConfig::NewInstance();
        ASSERT_NE(nullptr, m_pStore);
        for (std::atomic<uint64_t> &delay : g_PCRDelayTimeUs)
            delay.store(0);
        for (std::atomic<bool> &bSettled : g_bPCRDelaySettled)
            bSettled.store(false);
    }

    void TearDown() override
    {
        for (std::atomic<uint64_t> &delay : g_PCRDelayTimeUs)
            delay.store(0);
        for (std::atomic<bool> &bSettled : g_bPCRDelaySettled)
            bSettled.store(false);
        g_nFPGAVersion = m_nOldFPGAVersion;
        if (nullptr != m_pStore)
            CParseGlobalSettingConfig::DestoryInstance();
        CSettingsTest::TearDown();
    }

    void SaveGlobal(uint32_t nPCRDelay, bool bPCRShare, bool bTSOutputEnable = true)
    {
        SaveMultiplexSettings(nPCRDelay, bPCRShare, bTSOutputEnable);
    }

    CParseGlobalSettingConfig *m_pStore = nullptr;
    uint32_t m_nOldFPGAVersion = g_nFPGAVersion;
};
