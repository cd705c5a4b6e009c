// The card multiplex's timing as an analyser measures it on what the card
// plays: each program's PCR at most 40 ms apart whatever its video brings
// (I and P frames carry a PCR every third frame only), each PCR where the
// packet's byte position at the card's rate puts it, every unit ahead of its
// program's clock and no time-stamp jump; also when one channel's encoder
// gives out, after a 400 ms stall, the frames it held across it late (they
// are left out up to the next key frame). Runs on the simulated card's
// manual clock, so the figures do not depend on the machine.
#include "send_ts_test_support.h"

#include "app/global.h"
#include "foundation/key_frame_request.h"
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
    bool bStall; // channel index 0's encoder holds frames across a stall
} MUX_TIMING_CASE;

const int PROGRAMS = 8;
const uint64_t FEED_US = 3000000;
// The stall: frames 30..32 are held and come with frame 43, the first after
// 400 ms without pictures (33..42 never come). 43 and 44 are B frames, 45 a
// key frame.
const uint64_t HELD_FIRST = 30;
const uint64_t HELD_LAST = 32;
const uint64_t AFTER_STALL = 43;
const uint64_t LEFT_OUT_FRAMES = HELD_LAST - HELD_FIRST + 1 + 2;

// Per channel a video frame every 40 ms (every third an I frame with its
// PCR, the others B frames) and an AAC frame every 21.333 ms, the video
// filling half of the output between the eight channels; with the stall,
// channel index 0's frames as the stall leaves them.
class CChannelFeeder
{
public:
    CChannelFeeder(CTSBuffer *pTSBuffer, double dRateMbps, uint64_t nStartUs, bool bStall)
        : m_pTSBuffer(pTSBuffer), m_nStartUs(nStartUs),
          m_lVideoBytes(static_cast<ULONG>(dRateMbps * 1e6 * 0.5 / PROGRAMS / 8 * 0.04)), m_bStall(bStall),
          m_vecSample(SAMPLE_HEADER_SIZE + 200000)
    {
    }

    bool Feed(uint64_t nNowUs)
    {
        bool bOk = true;
        for (; m_nVideo * 40000 + m_nStartUs <= nNowUs && m_nVideo * 40000 < FEED_US; ++m_nVideo) {
            for (int c = 0; c < PROGRAMS; ++c) {
                if (0 == c && m_bStall && m_nVideo >= HELD_FIRST && m_nVideo < AFTER_STALL) {
                    continue;
                }
                if (0 == c && m_bStall && m_nVideo == AFTER_STALL) {
                    for (uint64_t nHeld = HELD_FIRST; nHeld <= HELD_LAST; ++nHeld)
                        WriteVideo(c, nHeld);
                }
                // A frame the multiplex leaves out is no failure of the feed.
                bOk = (WriteVideo(c, m_nVideo) || (0 == c && m_bStall)) && bOk;
            }
        }
        for (; m_nAudio * 64000 / 3 + m_nStartUs <= nNowUs && m_nAudio * 64000 / 3 < FEED_US; ++m_nAudio) {
            for (int c = 0; c < PROGRAMS; ++c)
                bOk = Write(c + TS_AUDIO_POOL_OFFSET, false, m_nAudio * 64000 / 3, 384, false) && bOk;
        }
        return bOk;
    }

    CKeyFrameRequest &GetRequest() { return m_Request; }

private:
    bool WriteVideo(int nChannel, uint64_t nFrame)
    {
        return Write(nChannel, true, nFrame * 40000, m_lVideoBytes, 0 == nFrame % 3);
    }

    bool Write(int nPool, bool bVideo, uint64_t nTimeUs, ULONG lBytes, bool bIPFrame)
    {
        const ULONG lStamp = static_cast<ULONG>(900000 + nTimeUs * 9 / 100);
        tagSample *pSample = reinterpret_cast<tagSample *>(m_vecSample.data());
        pSample->lSampleLength = lBytes;
        pSample->lTimeStamp = lStamp;
        pSample->lDecodeTimeStamp = lStamp;
        pSample->FrameType = bIPFrame ? 1 : 4;
        return m_pTSBuffer->WriteTSPacket(pSample, nPool, bVideo, bIPFrame, m_vecSample.size(),
                                          0 == nPool ? &m_Request : nullptr);
    }

    CTSBuffer *m_pTSBuffer;
    uint64_t m_nStartUs;
    ULONG m_lVideoBytes;
    bool m_bStall;
    CKeyFrameRequest m_Request;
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
    CChannelFeeder feeder(g_pTSBuffer, dRateMbps, m_pCard->GetNowUs(), c.bStall);
    bool bFed = true;
    m_pSimClock->SetFeeder([&](uint64_t nNowUs) { bFed = feeder.Feed(nNowUs) && bFed; });
    ASSERT_TRUE(m_pSendTS->StartSendTSThread());
    ASSERT_TRUE(WaitCardMs(FEED_US / 1000 + 300, 120000));
    // Only the stalled channel's held frames and the two after them.
    for (int nChannel = 0; nChannel < PROGRAMS; ++nChannel) {
        EXPECT_EQ(0 == nChannel && c.bStall ? LEFT_OUT_FRAMES : 0u, g_pTSBuffer->GetLateVideoUnits(nChannel))
            << nChannel;
    }
    EXPECT_EQ(c.bStall ? 1u : 0u, feeder.GetRequest().GetRequestCount());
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
    {"rate_38", USER_SETTING, "38", false},
    {"qam_256", QAM_256, "", false},
    {"rate_38_stall", USER_SETTING, "38", true},
};

INSTANTIATE_TEST_SUITE_P(Rates, CSendTSTiming, ::testing::ValuesIn(MUX_TIMING_CASES),
                         [](const ::testing::TestParamInfo<MUX_TIMING_CASE> &info) { return info.param.pszName; });
