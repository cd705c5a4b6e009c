// The rounds of the multiplex without a card: the permutation of the slots,
// the shares of the streams with and without scaling, and whole rounds
// written into a ring: exactly C packets each, the tables in every round,
// the pools' packets in order, a dry pool's slot filled with a null packet
// and packets wrapping at the ring's end.
#include "send_ts_test_support.h"
#include "ts_buffer_test_support.h"

#include "app/global.h"
#include "foundation/parse_channel_setting_config.h"
#include "foundation/parse_global_setting_config.h"
#include "stream/mux/mux_section_reader.h"
#include "stream/mux/send_ts_pick_range.h"
#include "stream/mux/send_ts_round.h"
#include "stream/mux/send_ts_rules.h"
#include "stream/mux/ts_buffer.h"
#include "stream/mux/ts_buffer_packet.h"
#include "tools/tscheck/ts_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

namespace {

int ZeroRand()
{
    return 0;
}

// Slots of each kind for the values 0..C-1.
std::map<int, unsigned int> CountKinds(const CSendTSPickRange &pickRange, unsigned int nCount,
                                       std::map<int, unsigned int> *pmapStreams)
{
    std::map<int, unsigned int> mapKinds;
    for (unsigned int v = 0; v < nCount; ++v) {
        int nIndex = -1;
        const SEND_TS_SLOT_KIND enuKind = pickRange.GetSlotKind(v, &nIndex);
        ++mapKinds[enuKind];
        if (SEND_TS_SLOT_STREAM == enuKind)
            ++(*pmapStreams)[nIndex];
    }
    return mapKinds;
}

QVector<tagSendTSChannelInfo> Programs(const std::vector<int> &vecChannels)
{
    QVector<tagSendTSChannelInfo> vecPrograms;
    for (int nChannel : vecChannels) {
        tagSendTSChannelInfo info;
        info.nChannelIndex = nChannel;
        info.strChannelName = QStringLiteral("CH%1").arg(nChannel);
        vecPrograms.append(info);
    }
    return vecPrograms;
}

} // namespace

TEST(SendTSPickRange, PermutationDrawnAsTheLeftValuesShrink)
{
    std::vector<unsigned int> vecPerm;
    // Always the first value left: 0, then the last value moved into its place.
    GenSendTSPermutation(6, &vecPerm, ZeroRand);
    EXPECT_EQ(vecPerm, (std::vector<unsigned int>{0, 5, 4, 3, 2, 1}));
    srand(7);
    GenSendTSPermutation(3030, &vecPerm, rand);
    std::vector<unsigned int> vecSorted = vecPerm;
    std::sort(vecSorted.begin(), vecSorted.end());
    for (unsigned int i = 0; i < vecSorted.size(); ++i)
        ASSERT_EQ(vecSorted[i], i);
    EXPECT_NE(vecPerm, vecSorted);
}

TEST(SendTSPickRange, SharesWithAndWithoutScaling)
{
    const unsigned int C = 595;
    typedef struct tagShareCase {
        const char *pszName;
        std::vector<unsigned int> vecCounts; // video 1, video 2, audio 1, audio 2
        bool bScaled;
        std::vector<unsigned int> vecShares;
        unsigned int nNull;
        unsigned int nLeftOver; // values past the tables that carry stream 0
    } SHARE_CASE;
    const SHARE_CASE cases[] = {
        {"empty pools", {0, 0, 0, 0}, false, {0, 0, 0, 0}, 589, 0},
        {"room for all", {10, 20, 3, 4}, false, {10, 20, 3, 4}, 552, 0},
        {"exactly the room", {500, 80, 5, 4}, false, {500, 80, 5, 4}, 0, 0},
        // 1637 waiting for 589 places: 359 + 179 + 35 + 13 = 586, 3 left over.
        {"scaled", {1000, 500, 100, 37}, true, {359, 179, 35, 13}, 0, 3},
        {"one more than the room", {501, 80, 5, 4}, true, {500, 79, 4, 3}, 0, 3},
    };
    CSendTSPickRange pickRange;
    pickRange.SetRound(C, 2);
    for (const SHARE_CASE &tc : cases) {
        SCOPED_TRACE(tc.pszName);
        pickRange.GenRandomPickrange(tc.vecCounts.data());
        EXPECT_EQ(pickRange.IsScaled(), tc.bScaled);
        std::map<int, unsigned int> mapStreams;
        std::map<int, unsigned int> mapKinds = CountKinds(pickRange, C, &mapStreams);
        for (int j = 0; j < 4; ++j) {
            EXPECT_EQ(pickRange.GetShare(j), tc.vecShares[static_cast<size_t>(j)]) << j;
            EXPECT_EQ(mapStreams[j], tc.vecShares[static_cast<size_t>(j)] + (0 == j ? tc.nLeftOver : 0)) << j;
        }
        EXPECT_EQ(mapKinds[SEND_TS_SLOT_PMT], 2u);
        EXPECT_EQ(mapKinds[SEND_TS_SLOT_SDT], 3u);
        EXPECT_EQ(mapKinds[SEND_TS_SLOT_PAT], 1u);
        EXPECT_EQ(mapKinds[SEND_TS_SLOT_NULL], tc.nNull);
    }
}

namespace {

// A ring of the card's size and a round of the multiplex writing into it,
// with the pools and the settings of a scratch directory.
class CSendTSRoundTest : public CSendTSSettingsTest
{
  protected:
    void SetUp() override
    {
        CSendTSSettingsTest::SetUp();
        m_vecRing.assign(SEND_TS_RING_BYTES, 0);
        srand(1);
    }
    // Writes nRounds rounds from lOffset on and returns their bytes in order.
    TS_BYTES WriteRounds(CTSBuffer *pTSBuffer, int nRounds, unsigned long lOffset, SEND_TS_ROUND_BYTES *pBytes)
    {
        TS_BYTES vecStream;
        for (int i = 0; i < nRounds; ++i) {
            const unsigned long lStart = lOffset;
            m_Round.GenRandomPickrange(pTSBuffer);
            const SEND_TS_ROUND_BYTES bytes = m_Round.WriteRound(pTSBuffer, m_vecRing.data(), SEND_TS_RING_BYTES, &lOffset);
            pBytes->nPacketBytes += bytes.nPacketBytes;
            pBytes->nNullBytes += bytes.nNullBytes;
            const unsigned long lLength = (lOffset + SEND_TS_RING_BYTES - lStart) % SEND_TS_RING_BYTES;
            EXPECT_EQ(lLength, static_cast<unsigned long>(m_Round.GetPacketCount()) * MUX_PACKET_SIZE);
            for (unsigned long k = 0; k < lLength; ++k)
                vecStream.push_back(m_vecRing[(lStart + k) % SEND_TS_RING_BYTES]);
        }
        return vecStream;
    }

    CSendTSRound m_Round;
    TS_BYTES m_vecRing;
};

} // namespace

TEST_F(CSendTSRoundTest, TwoProgramsAndEmptyPools)
{
    CTSBuffer tsBuffer;
    m_Round.StartRun(Programs({1, 3}), GetTSPacketSendCount(10.0), MUX_START_PID(), rand);
    ASSERT_EQ(m_Round.GetPacketCount(), 595u);
    SEND_TS_ROUND_BYTES bytes;
    const int nRounds = 4;
    const TS_BYTES vecStream = WriteRounds(&tsBuffer, nRounds, 0, &bytes);
    ASSERT_EQ(vecStream.size(), size_t(nRounds) * 595 * MUX_PACKET_SIZE);
    // Per round 1 PAT, 2 PMTs, 3 SDT slots and 589 null packets; the SDT of
    // two short names is one packet, so every other SDT slot is a null packet.
    std::map<int, int> mapPIDs = CountPIDs(vecStream);
    EXPECT_EQ(mapPIDs[0], nRounds);
    EXPECT_EQ(mapPIDs[180], nRounds);
    EXPECT_EQ(mapPIDs[182], nRounds);
    EXPECT_EQ(mapPIDs[0x11] + mapPIDs[0x1FFF], nRounds * (3 + 589));
    EXPECT_EQ(mapPIDs[0x11], nRounds * 3 / 2);
    EXPECT_EQ(mapPIDs.size(), 5u);
    EXPECT_EQ(bytes.nNullBytes, uint64_t(mapPIDs[0x1FFF]) * MUX_PACKET_SIZE);
    EXPECT_EQ(bytes.nPacketBytes, uint64_t(nRounds * 595 - mapPIDs[0x1FFF]) * MUX_PACKET_SIZE);
    // The tables are whole and consistent, the counters run on.
    TS_CHECK_REPORT report;
    EXPECT_TRUE(CheckTransportStream(vecStream.data(), vecStream.size(), &report)) << FormatTSCheckReport(report);
    std::string strError;
    std::vector<MUX_SECTION> vecSections = ReadSections(vecStream, &strError);
    EXPECT_EQ(strError, "");
    for (const MUX_SECTION &section : vecSections)
        EXPECT_TRUE(IsSectionCRCValid(section)) << section.nPID;
    // Each slot keeps its kind from round to round: the PAT lies C packets apart.
    std::vector<size_t> vecPAT;
    for (size_t i = 0; i < vecStream.size(); i += MUX_PACKET_SIZE) {
        if (0 == GetPacketPID(&vecStream[i]))
            vecPAT.push_back(i / MUX_PACKET_SIZE);
    }
    ASSERT_EQ(vecPAT.size(), size_t(nRounds));
    for (size_t i = 1; i < vecPAT.size(); ++i)
        EXPECT_EQ(vecPAT[i] - vecPAT[i - 1], 595u);
}

TEST_F(CSendTSRoundTest, PoolsPacketsInOrderAndDryPoolsFilled)
{
    CTSBuffer tsBuffer;
    m_Round.StartRun(Programs({1, 3}), GetTSPacketSendCount(10.0), MUX_START_PID(), rand);
    // Video of channel 1 (pool 0): one packet; video of channel 3 (pool 2):
    // 999; the audio pools 8 and 10 one each. 1002 packets for 589 places:
    // channel 1's video gets no share but the two values left over, of which
    // one finds its pool dry.
    ASSERT_TRUE(WriteNumberedPackets(&tsBuffer, 0, 0, 1));
    ASSERT_TRUE(WriteNumberedPackets(&tsBuffer, 2, 100, 999));
    ASSERT_TRUE(WriteNumberedPackets(&tsBuffer, 8, 5000, 1));
    ASSERT_TRUE(WriteNumberedPackets(&tsBuffer, 10, 6000, 1));
    SEND_TS_ROUND_BYTES bytes;
    TS_BYTES vecStream = WriteRounds(&tsBuffer, 1, 0, &bytes);
    std::map<int, int> mapPIDs = CountPIDs(vecStream);
    EXPECT_EQ(mapPIDs[188], 1);
    EXPECT_EQ(mapPIDs[192], 587);
    EXPECT_EQ(mapPIDs[189], 0);
    EXPECT_EQ(mapPIDs[193], 0);
    // The dry slot and the SDT slot between two sections.
    EXPECT_EQ(mapPIDs[0x1FFF], 2);
    EXPECT_EQ(vecStream.size(), 595u * MUX_PACKET_SIZE);
    EXPECT_EQ(bytes.nNullBytes, 2u * MUX_PACKET_SIZE);
    EXPECT_EQ(bytes.nPacketBytes, 593u * MUX_PACKET_SIZE);
    // The rest goes out in the following rounds, every packet once and in order.
    vecStream = WriteRounds(&tsBuffer, 2, 595 * MUX_PACKET_SIZE, &bytes);
    std::map<int, std::vector<int64_t>> mapNumbers;
    TS_BYTES vecAll;
    for (size_t i = 0; i < 3 * 595 * MUX_PACKET_SIZE; ++i)
        vecAll.push_back(m_vecRing[i]);
    for (size_t i = 0; i < vecAll.size(); i += MUX_PACKET_SIZE) {
        const int64_t nNumber = ReadPacketNumber(&vecAll[i]);
        if (nNumber >= 0)
            mapNumbers[GetPacketPID(&vecAll[i])].push_back(nNumber);
    }
    ASSERT_EQ(mapNumbers[192].size(), 999u);
    for (size_t i = 0; i < 999; ++i)
        EXPECT_EQ(mapNumbers[192][i], int64_t(100 + i));
    EXPECT_EQ(mapNumbers[189], (std::vector<int64_t>{5000}));
    EXPECT_EQ(mapNumbers[193], (std::vector<int64_t>{6000}));
    TS_CHECK_REPORT report;
    EXPECT_TRUE(CheckTransportStream(vecAll.data(), vecAll.size(), &report)) << FormatTSCheckReport(report);
}

TEST_F(CSendTSRoundTest, PacketsWrapAtTheRingsEnd)
{
    CTSBuffer tsBuffer;
    m_Round.StartRun(Programs({2}), GetTSPacketSendCount(50.686274), MUX_START_PID(), rand);
    ASSERT_TRUE(WriteNumberedPackets(&tsBuffer, 1, 0, 1500));
    SEND_TS_ROUND_BYTES bytes;
    // Starting 100 bytes before the end: the first packet is split.
    const TS_BYTES vecStream = WriteRounds(&tsBuffer, 3, SEND_TS_RING_BYTES - 100, &bytes);
    ASSERT_EQ(vecStream.size(), 3u * 3030 * MUX_PACKET_SIZE);
    TS_CHECK_REPORT report;
    EXPECT_TRUE(CheckTransportStream(vecStream.data(), vecStream.size(), &report)) << FormatTSCheckReport(report);
    EXPECT_EQ(report.nPackets, 3 * 3030);
    EXPECT_EQ(CountPIDs(vecStream)[190], 1500);
}

TEST_F(CSendTSRoundTest, WithoutPoolsEveryStreamSlotIsNull)
{
    m_Round.StartRun(Programs({1}), GetTSPacketSendCount(1.0), MUX_START_PID(), rand);
    SEND_TS_ROUND_BYTES bytes;
    const TS_BYTES vecStream = WriteRounds(nullptr, 2, 0, &bytes);
    std::map<int, int> mapPIDs = CountPIDs(vecStream);
    EXPECT_EQ(mapPIDs[0], 2);
    EXPECT_EQ(mapPIDs[180], 2);
    EXPECT_EQ(mapPIDs[0x11] + mapPIDs[0x1FFF], 2 * (56 - 2));
}

// A stream whose next packet has to wait (audio ten seconds ahead of its
// program's clock) takes no share of the round: the room its backlog would
// have claimed goes to the other programs' packets, not to null packets.
TEST_F(CSendTSRoundTest, AStreamThatWaitsLeavesItsShareToTheOthers)
{
    // The multiplex writes the programs' PCRs.
    SaveMultiplexSettings(0, false, true);
    CTSBuffer tsBuffer;
    m_Round.StartRun(Programs({1, 3}), GetTSPacketSendCount(10.0), MUX_START_PID(), rand, 10e6, true);
    // Channel 1's key frame at 1 s: its PCR sets program 1's clock in the
    // first round.
    std::vector<uint8_t> vecKey(SAMPLE_HEADER_SIZE + 100, 0x11);
    tagSample *pKey = reinterpret_cast<tagSample *>(vecKey.data());
    pKey->lSampleLength = 100;
    pKey->lTimeStamp = 90000;
    pKey->lDecodeTimeStamp = 90000;
    pKey->FrameType = 1; // an I frame
    ASSERT_TRUE(tsBuffer.WriteTSPacket(pKey, 0, true, true, vecKey.size()));
    SEND_TS_ROUND_BYTES bytes;
    TS_BYTES vecStream = WriteRounds(&tsBuffer, 1, 0, &bytes);
    bool bPCR = false;
    for (size_t i = 0; i < vecStream.size(); i += MUX_PACKET_SIZE)
        bPCR = bPCR || (188 == GetPacketPID(&vecStream[i]) && MuxPacketHasPCR(&vecStream[i]));
    ASSERT_TRUE(bPCR);
    // 480 audio frames of channel 1 ten seconds on, and 400 video packets of
    // channel 3 of one time: more than the round's 585 places.
    ASSERT_TRUE(WriteNumberedPackets(&tsBuffer, 8, 5000, 480, 90000 + 900000, 1920));
    ASSERT_TRUE(WriteNumberedPackets(&tsBuffer, 2, 100, 400, 90000, 0));
    vecStream = WriteRounds(&tsBuffer, 1, 595 * MUX_PACKET_SIZE, &bytes);
    std::map<int, int> mapPIDs = CountPIDs(vecStream);
    // Program 1's PCR-only packets take some of the slots.
    const int nPCROnly = mapPIDs[188];
    EXPECT_LE(nPCROnly, 4);
    EXPECT_GE(mapPIDs[192] + nPCROnly, 400);
    EXPECT_EQ(mapPIDs[189], 0);
    EXPECT_TRUE(m_Round.IsAllWaitingCarried());
    EXPECT_EQ(tsBuffer.GetSampleCount(8), 480u);
}
