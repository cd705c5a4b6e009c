// Where a channel's UDP and HTTP outputs start: both are handed the same video
// samples, one after the other, and judge each by the channel's audio state.
// When that state changes between the two outputs' calls for a key frame,
// both still start at one frame. The test plays the video encoder (whose
// initialisation is made to fail, so it hands over nothing itself) and reads
// what each output wrote: the UDP datagrams on 127.0.0.1 and the HTTP ring.
#include "driver_channel.h"
#include "ts_capture.h"

#include "platform/mfx/mfx_fault.h"
#include "stream/ts/ts_encapsulator.h"
#include "stream/ts/ts_test_support.h"
#include "stream/ts/ts_types.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const ULONG FIRST_PTS = 900000;
const ULONG FRAME_TICKS = 3600; // 25 frames a second

// The frames handed over: key, predicted, key. Three, so that they fit in
// an output's frame queue at once (the test hands them over faster than an
// encoder would).
const bool KEY_FRAMES[] = {true, false, true};
const size_t FRAME_COUNT = sizeof(KEY_FRAMES) / sizeof(KEY_FRAMES[0]);

std::vector<BYTE> VideoRecord(size_t nFrame)
{
    const ULONG PAYLOAD_BYTES = 600;
    std::vector<BYTE> vecRecord(SAMPLE_HEADER_SIZE + PAYLOAD_BYTES, static_cast<BYTE>(nFrame + 1));
    tagSample *pSample = reinterpret_cast<tagSample *>(vecRecord.data());
    pSample->lSampleLength = PAYLOAD_BYTES;
    pSample->lTimeStamp = FIRST_PTS + static_cast<ULONG>(nFrame) * FRAME_TICKS;
    pSample->lDecodeTimeStamp = pSample->lTimeStamp;
    pSample->FrameType = KEY_FRAMES[nFrame] ? 1 : 0;
    return vecRecord;
}

// The PTS the outputs write for frame nFrame.
int64_t WrittenPts(size_t nFrame)
{
    return static_cast<int64_t>(FIRST_PTS + static_cast<ULONG>(nFrame) * FRAME_TICKS) +
           CTSEncapsulator::TIME_STAMP_OFFSET;
}

// The PTS of every video unit in an output's stream, in stream order.
std::vector<int64_t> VideoPts(const std::vector<BYTE> &vecStream)
{
    std::vector<int64_t> vecPts;
    for (const PES_START &start : ReadPesStarts(vecStream.data(), vecStream.size())) {
        if (start.nPID == TS_PID_VIDEO) {
            vecPts.push_back(start.llPTS);
        }
    }
    return vecPts;
}

class CChannelOutputStartTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Channel.Open(MOBILE, H264));
        m_pDriver = m_Channel.GetDriver();
    }

    void TearDown() override
    {
        m_Channel.Close();
        MfxFaultClear();
        g_bPCRDelaySettled[0].store(false);
    }

    CDriverChannel m_Channel;
    COneChannelProcess *m_pDriver = nullptr;
};

} // namespace

// The audio settles (or goes back to waiting) after the UDP output judged a
// key frame and before the HTTP output does. Both outputs start at one frame:
// the one the first reading decides, the next key frame where it said "not
// settled". The last key frame is handed over settled, so each output carries
// it in every case.
TEST_F(CChannelOutputStartTest, OutputsStartAtOneKeyFrameWhenTheAudioChangesBetweenThem)
{
    typedef struct {
        const char *pszName;
        bool bSettledForUdp;   // at the first key frame, as the UDP output is handed it
        bool bSettledForHttp;  // the same frame, as the HTTP output is handed it
        bool bSettledAfter;    // the frames after it, up to the last key frame
        size_t nStartFrame;    // where both outputs start
    } START_CASE;
    const START_CASE cases[] = {
        {"settles between the outputs", false, true, true, 2},
        {"waits again between the outputs", true, false, false, 0},
    };
    const int OUTPUT_WAIT_MS = ScaledForSanitizer(10000);
    for (const START_CASE &c : cases) {
        SCOPED_TRACE(c.pszName);
        CDatagramCapture receiver;
        ASSERT_TRUE(receiver.Start());
        ASSERT_TRUE(m_Channel.Configure([&](CHANNEL_SETTING_INFO &info) {
            info.bUdpOrRtpEnable = true;
            info.bUdpOrRtpAddr = true;
            info.strUdpOrRtpIp = "127.0.0.1";
            info.nUdpOrRtpPort = receiver.GetPort();
            info.bHttpEnable = true;
        }));
        // The encoder never comes up: the frames below are all the outputs get.
        MfxFaultSetFrom("MFXVideoENCODE_Init", 1, MFX_ERR_UNSUPPORTED);
        g_bPCRDelaySettled[0].store(false);
        m_pDriver->StartEncoder();
        ASSERT_TRUE(m_pDriver->IsEncoderEnable());
        CTSEncapsulator *pHttp = m_pDriver->GetTSEncapsulatorForHttp();
        ASSERT_NE(pHttp, nullptr);

        for (size_t nFrame = 0; nFrame < FRAME_COUNT; ++nFrame) {
            std::vector<BYTE> vecRecord = VideoRecord(nFrame);
            tagSample *pSample = reinterpret_cast<tagSample *>(vecRecord.data());
            const bool bLater = nFrame + 1 == FRAME_COUNT || c.bSettledAfter;
            g_bPCRDelaySettled[0].store(nFrame == 0 ? c.bSettledForUdp : bLater);
            COneChannelProcess::SendUdpRtpVideo(pSample, m_pDriver);
            g_bPCRDelaySettled[0].store(nFrame == 0 ? c.bSettledForHttp : bLater);
            COneChannelProcess::SendHttpEncapsulatorVideo(pSample, m_pDriver);
        }

        // Both outputs write the last key frame whatever they did before it.
        const int64_t llLastPts = WrittenPts(FRAME_COUNT - 1);
        std::vector<int64_t> vecUdpPts;
        std::vector<int64_t> vecHttpPts;
        const bool bBothCarryTheLast = WaitFor(
            [&] {
                vecUdpPts = VideoPts(JoinPayloads(receiver.Get(), 0));
                vecHttpPts = VideoPts(RingBytes(*pHttp));
                return !vecUdpPts.empty() && vecUdpPts.back() == llLastPts && !vecHttpPts.empty() &&
                       vecHttpPts.back() == llLastPts;
            },
            OUTPUT_WAIT_MS, 10);
        m_pDriver->StopEncoder();
        ASSERT_TRUE(bBothCarryTheLast) << "UDP " << testing::PrintToString(vecUdpPts) << ", HTTP "
                                       << testing::PrintToString(vecHttpPts);
        EXPECT_EQ(vecUdpPts.front(), WrittenPts(c.nStartFrame));
        EXPECT_EQ(vecHttpPts.front(), WrittenPts(c.nStartFrame));
    }
}
