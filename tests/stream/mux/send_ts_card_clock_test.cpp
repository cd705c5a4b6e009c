// The multiplex with the program clock left to the card (an FPGA before
// version 7, or PCR sharing on: every PMT names PID 0x1FFE and no packet of
// the sender carries a PCR). What the card plays carries the card's own clock
// there about every 30 ms, and the whole output is checked as an analyser
// checks it: every program's PCRs where the byte position at the card's
// output rate puts them, every unit ahead of that clock by about the delay
// its stamps carry, no time-stamp jump. The samples are stamped with the
// card's clock at their capture, as the encoders stamp them. Runs on the
// simulated card's manual clock.
#include "send_ts_test_support.h"

#include "app/global.h"
#include "foundation/common_function.h"
#include "foundation/parse_global_setting_config.h"
#include "platform/card/card_protocol.h"
#include "platform/card/sim_card.h"
#include "stream/mux/send_ts_rules.h"
#include "stream/mux/ts_buffer.h"
#include "tools/tscheck/ts_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

typedef struct tagCardClockCase {
    const char *pszName;
    uint32_t nFPGAVersion;
    bool bPCRShare;
    QAM_TYPE enuQAMType;
    const char *pszUserRate;
} CARD_CLOCK_CASE;

const uint64_t FEED_US = 3000000;
const uint32_t PCR_DELAY_MS = 500;

// Per program a video frame every 40 ms (every third an I frame) filling a
// third of the output between the programs, and an AAC frame every
// 21.333 ms, each written when the card's clock reaches its capture time.
class CCaptureFeeder
{
  public:
    CCaptureFeeder(CTSBuffer *pTSBuffer, const std::vector<int> &vecChannels, double dRateMbps, uint64_t nStartUs)
        : m_pTSBuffer(pTSBuffer), m_vecChannels(vecChannels), m_nStartUs(nStartUs),
          m_lVideoBytes(static_cast<ULONG>(dRateMbps * 1e6 / 3 / vecChannels.size() / 8 * 0.04)),
          m_vecSample(SAMPLE_HEADER_SIZE + m_lVideoBytes)
    {
    }

    bool Feed(uint64_t nNowUs)
    {
        bool bOk = true;
        for (; m_nVideo * 40000 <= FEED_US && m_nStartUs + m_nVideo * 40000 <= nNowUs; ++m_nVideo) {
            for (int nChannel : m_vecChannels)
                bOk = Write(nChannel - 1, m_nStartUs + m_nVideo * 40000, m_lVideoBytes, 0 == m_nVideo % 3) && bOk;
        }
        for (; m_nAudio * 64000 / 3 <= FEED_US && m_nStartUs + m_nAudio * 64000 / 3 <= nNowUs; ++m_nAudio) {
            for (int nChannel : m_vecChannels)
                bOk = Write(nChannel - 1 + TS_AUDIO_POOL_OFFSET, m_nStartUs + m_nAudio * 64000 / 3, 384, false) && bOk;
        }
        return bOk;
    }

  private:
    bool Write(int nPool, uint64_t nCaptureUs, ULONG lBytes, bool bKeyFrame)
    {
        const bool bVideo = nPool < TS_AUDIO_POOL_OFFSET;
        // As the card's capture time stamps become the samples' (half a
        // millisecond added, in 90 kHz units).
        const ULONG lStamp = static_cast<ULONG>((nCaptureUs + 500) * 9 / 100);
        tagSample *pSample = reinterpret_cast<tagSample *>(m_vecSample.data());
        pSample->lSampleLength = lBytes;
        pSample->lTimeStamp = lStamp;
        pSample->lDecodeTimeStamp = lStamp;
        pSample->FrameType = bVideo ? (bKeyFrame ? 1 : 4) : 0;
        return m_pTSBuffer->WriteTSPacket(pSample, nPool, bVideo, bKeyFrame, m_vecSample.size());
    }

    CTSBuffer *m_pTSBuffer;
    std::vector<int> m_vecChannels;
    uint64_t m_nStartUs;
    ULONG m_lVideoBytes;
    std::vector<uint8_t> m_vecSample;
    uint64_t m_nVideo = 0;
    uint64_t m_nAudio = 0;
};

class CSendTSCardClock : public CSendTSCardTest, public ::testing::WithParamInterface<CARD_CLOCK_CASE>
{
  protected:
    void SetUp() override
    {
        CSendTSCardTest::SetUp();
        const CARD_CLOCK_CASE &c = GetParam();
        g_nFPGAVersion = c.nFPGAVersion;
        CParseGlobalSettingConfig *pStore = CParseGlobalSettingConfig::NewInstance();
        ASSERT_NE(pStore, nullptr);
        GLOBAL_SETTING_INFO info;
        pStore->GetGlobalSettingInfo(&info);
        info.bPCRShare = c.bPCRShare;
        info.nPCRDelay = PCR_DELAY_MS;
        pStore->SaveGlobalSettingInfo(info);
        CParseGlobalSettingConfig::DestoryInstance();
        SetRate(c.enuQAMType, c.pszUserRate);
    }
};

} // namespace

TEST_P(CSendTSCardClock, EveryProgramRunsOnTheCardsClock)
{
    GLOBAL_SETTING_INFO info;
    ASSERT_TRUE(GetGlobalSettingCopy(&info));
    const double dRateMbps = GetTSOutputRateMbps(info);
    const std::vector<int> vecChannels = {1, 3};
    UseSimCardClock();
    StartDump();
    CCaptureFeeder feeder(g_pTSBuffer, vecChannels, dRateMbps, m_pCard->GetNowUs());
    bool bFed = true;
    m_pSimClock->SetFeeder([&](uint64_t nNowUs) { bFed = feeder.Feed(nNowUs) && bFed; });
    ASSERT_TRUE(m_pSendTS->StartSendTSThread());
    ASSERT_TRUE(WaitCardMs(FEED_US / 1000 + 300, 120000));
    m_pSendTS->DestorySendTSThread();
    ASSERT_TRUE(m_CardASI.DrainCard());
    EXPECT_TRUE(bFed);
    const TS_BYTES vecPlayed = ReadPlayedDump();
    ASSERT_GT(vecPlayed.size(), 1000u * MUX_PACKET_SIZE);

    // The card plays its own packets in the share of the output rate it
    // keeps, on top of the ring's rate.
    TS_CHECK_OPTIONS options;
    options.dRateBps = GetTSPlayRateBps(dRateMbps) + MUX_PACKET_SIZE * 8 * 1e6 / CARD_CLOCK_INTERVAL_US;
    TS_CHECK_REPORT report;
    EXPECT_TRUE(CheckTransportStream(vecPlayed.data(), vecPlayed.size(), &report, options))
        << FormatTSCheckReport(report);
    const std::string strReport = FormatTSCheckReport(report);
    EXPECT_EQ(0, report.TimingErrorCount()) << strReport;
    ASSERT_EQ(vecChannels.size(), report.mapPrograms.size()) << strReport;
    for (const auto &entry : report.mapPrograms) {
        SCOPED_TRACE(entry.first);
        const TS_PROGRAM_TIMING &program = entry.second;
        // The delay the program's stamps carry: its channel's TS delay and
        // the global PCR delay (the program number is the PMT PID, 180 and
        // up for channel index 0 and up).
        const int64_t llDelayTicks = (GetTSDelayMs(entry.first - 180) + PCR_DELAY_MS) * int64_t(90);
        EXPECT_EQ(static_cast<int>(CARD_CLOCK_PID), program.nPCRPID) << strReport;
        EXPECT_GE(program.nPCRCount, static_cast<int>(FEED_US / CARD_CLOCK_INTERVAL_US)) << strReport;
        // About every 30 ms: the card finishes the packet on its way first.
        EXPECT_LE(program.llMaxPCRGapTicks, 31 * 90) << strReport;
        EXPECT_LE(program.dMaxPCRPositionErrorMs, 0.01) << strReport;
        EXPECT_EQ(0, program.nDiscontinuities) << strReport;
        ASSERT_EQ(2u, program.mapStreams.size()) << strReport;
        for (const auto &stream : program.mapStreams) {
            SCOPED_TRACE(stream.first);
            EXPECT_GT(stream.second.nUnits, 50) << strReport;
            // Ahead of the card's clock, by at most the delay the stamps
            // carry: the pools and the ring take some of it.
            EXPECT_GT(stream.second.llMinLeadTicks, 0) << strReport;
            EXPECT_LE(stream.second.llMaxLeadTicks, llDelayTicks) << strReport;
        }
    }
}

const CARD_CLOCK_CASE CARD_CLOCK_CASES[] = {
    {"fpga7_pcr_shared_qam64", 7, true, QAM_64, ""},
    {"fpga6_qam256", 6, false, QAM_256, ""},
    {"fpga7_pcr_shared_5mbps", 7, true, USER_SETTING, "5"},
};

INSTANTIATE_TEST_SUITE_P(Modes, CSendTSCardClock, ::testing::ValuesIn(CARD_CLOCK_CASES),
                         [](const ::testing::TestParamInfo<CARD_CLOCK_CASE> &info) { return info.param.pszName; });
