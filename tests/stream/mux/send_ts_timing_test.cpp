// The card multiplex's timing as an analyser measures it on what the card
// plays: each program's PCR at most 40 ms apart whatever its video brings
// (I and P frames carry a PCR every third frame only), each PCR where the
// packet's byte position at the card's rate puts it, every unit ahead of its
// program's clock and no time-stamp jump. Runs on the simulated card's
// manual clock, so the figures do not depend on the machine.
#include "send_ts_test_support.h"

#include "app/global.h"
#include "capture/ts_capture_device.h"
#include "foundation/parse_global_setting_config.h"
#include "platform/card/sim_card.h"
#include "stream/mux/send_ts_rules.h"
#include "stream/mux/ts_buffer.h"
#include "tools/tscheck/ts_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

typedef struct tagMuxTimingCase {
    const char *pszName;
    QAM_TYPE enuQAMType;
    const char *pszUserRate;
} MUX_TIMING_CASE;

const int PROGRAMS = 8;
const uint64_t FEED_US = 3000000;

// Per channel a video frame every 40 ms (every third an I or P frame with
// its PCR, the others B frames) and an AAC frame every 21.333 ms, the video
// filling half of the output between the eight channels.
class CChannelFeeder
{
public:
    CChannelFeeder(CTSBuffer *pTSBuffer, double dRateMbps, uint64_t nStartUs)
        : m_pTSBuffer(pTSBuffer), m_nStartUs(nStartUs),
          m_lVideoBytes(static_cast<ULONG>(dRateMbps * 1e6 * 0.5 / PROGRAMS / 8 * 0.04)), m_vecSample(SAMPLE_HEADER_SIZE + 200000)
    {
    }

    bool Feed(uint64_t nNowUs)
    {
        bool bOk = true;
        for (; m_nVideo * 40000 + m_nStartUs <= nNowUs && m_nVideo * 40000 < FEED_US; ++m_nVideo) {
            for (int c = 0; c < PROGRAMS; ++c)
                bOk = Write(c, true, m_nVideo * 40000, m_lVideoBytes, 0 == m_nVideo % 3) && bOk;
        }
        for (; m_nAudio * 64000 / 3 + m_nStartUs <= nNowUs && m_nAudio * 64000 / 3 < FEED_US; ++m_nAudio) {
            for (int c = 0; c < PROGRAMS; ++c)
                bOk = Write(c + TS_AUDIO_POOL_OFFSET, false, m_nAudio * 64000 / 3, 384, false) && bOk;
        }
        return bOk;
    }

private:
    bool Write(int nPool, bool bVideo, uint64_t nTimeUs, ULONG lBytes, bool bIPFrame)
    {
        const ULONG lStamp = static_cast<ULONG>(900000 + nTimeUs * 9 / 100);
        tagSample *pSample = reinterpret_cast<tagSample *>(m_vecSample.data());
        pSample->lSampleLength = lBytes;
        pSample->lTimeStamp = lStamp;
        pSample->lDecodeTimeStamp = lStamp;
        pSample->FrameType = bIPFrame ? 1 : 4;
        return m_pTSBuffer->WriteTSPacket(pSample, nPool, bVideo, bIPFrame, m_vecSample.size());
    }

    CTSBuffer *m_pTSBuffer;
    uint64_t m_nStartUs;
    ULONG m_lVideoBytes;
    uint64_t m_nVideo = 0;
    uint64_t m_nAudio = 0;
    std::vector<uint8_t> m_vecSample;
};

class CSendTSTiming : public CSendTSCardTest, public ::testing::WithParamInterface<MUX_TIMING_CASE>
{
protected:
    void SetUp() override
    {
        CSendTSCardTest::SetUp();
        ASSERT_TRUE(SetSendTSPrograms({1, 2, 3, 4, 5, 6, 7, 8}));
        // The multiplex writes the PCRs: FPGA 7 and no PCR sharing.
        CParseGlobalSettingConfig *pStore = CParseGlobalSettingConfig::NewInstance();
        ASSERT_NE(pStore, nullptr);
        GLOBAL_SETTING_INFO info;
        pStore->GetGlobalSettingInfo(&info);
        info.bPCRShare = false;
        pStore->SaveGlobalSettingInfo(info);
        CParseGlobalSettingConfig::DestoryInstance();
    }
};

} // namespace

TEST_P(CSendTSTiming, EveryProgramsClockFollowsTheBytePosition)
{
    const MUX_TIMING_CASE &c = GetParam();
    SetRate(c.enuQAMType, c.pszUserRate);
    GLOBAL_SETTING_INFO info;
    ASSERT_TRUE(GetGlobalSettingCopy(&info));
    const double dRateMbps = GetTSOutputRateMbps(info);
    UseSimCardClock();
    StartDump();
    CChannelFeeder feeder(g_pTSBuffer, dRateMbps, m_pCard->GetNowUs());
    bool bFed = true;
    m_pSimClock->SetFeeder([&](uint64_t nNowUs) { bFed = feeder.Feed(nNowUs) && bFed; });
    ASSERT_TRUE(m_pSendTS->StartSendTSThread());
    ASSERT_TRUE(WaitCardMs(FEED_US / 1000 + 300, 120000));
    m_pSendTS->DestorySendTSThread();
    ASSERT_TRUE(m_CardASI.DrainCard());
    EXPECT_TRUE(bFed);
    const TS_BYTES vecStream = ReadDump();
    ASSERT_GT(vecStream.size(), 1000u * MUX_PACKET_SIZE);

    TS_CHECK_OPTIONS options;
    options.dRateBps = GetTSPlayRateBps(dRateMbps);
    TS_CHECK_REPORT report;
    EXPECT_TRUE(CheckTransportStream(vecStream.data(), vecStream.size(), &report, options));
    const std::string strReport = FormatTSCheckReport(report);
    EXPECT_EQ(0, report.TimingErrorCount()) << strReport;
    ASSERT_EQ(static_cast<size_t>(PROGRAMS), report.mapPrograms.size()) << strReport;
    for (const auto &entry : report.mapPrograms) {
        SCOPED_TRACE(entry.first);
        const TS_PROGRAM_TIMING &program = entry.second;
        // A PCR every 40 ms at least, wherever the I and P frames fall.
        EXPECT_GE(program.nPCRCount, static_cast<int>(FEED_US / 40000)) << strReport;
        EXPECT_LE(program.llMaxPCRGapTicks, 40 * 90) << strReport;
        EXPECT_LE(program.dMaxPCRPositionErrorMs, 0.001) << strReport;
        EXPECT_EQ(0, program.nDiscontinuities) << strReport;
        for (const auto &stream : program.mapStreams) {
            // Units arrive before their time, never seconds before it.
            EXPECT_GT(stream.second.llMinLeadTicks, 0) << strReport;
            EXPECT_LT(stream.second.llMaxLeadTicks, 90000) << strReport;
        }
        double dAudioStartMs = 0;
        ASSERT_TRUE(program.GetAudioStartMs(&dAudioStartMs));
        EXPECT_LE(std::fabs(dAudioStartMs), 100.0) << strReport;
    }
}

const MUX_TIMING_CASE MUX_TIMING_CASES[] = {
    {"rate_38", USER_SETTING, "38"},
    {"qam_256", QAM_256, ""},
};

INSTANTIATE_TEST_SUITE_P(Rates, CSendTSTiming, ::testing::ValuesIn(MUX_TIMING_CASES),
                         [](const ::testing::TestParamInfo<MUX_TIMING_CASE> &info) { return info.param.pszName; });
