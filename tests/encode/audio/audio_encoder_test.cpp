#include "audio_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The rate follows the capture: nine readings of another rate, spread among
// agreeing ones, change nothing; the tenth reopens the codec at that rate and
// asks for a new video reference.
TEST_F(CAudioEncoderTest, TenthDisagreeingRateReadingReopensTheCodec)
{
    CEncoderRig rig;
    rig.Start(EXCELLENT, 0, 5000000);
    ASSERT_TRUE(rig.m_encoder.IsAACRun());
    EXPECT_EQ(48000u, rig.m_encoder.GetSampleRate());

    rig.Feed(GAP_48000_US, 5);
    for (int i = 0; i < 9; ++i) {
        rig.Feed(GAP_44100_US);
        rig.Feed(10000); // fits neither rate: no vote
        rig.Feed(GAP_48000_US, 3);
    }
    EXPECT_EQ(48000u, rig.m_encoder.GetSampleRate());
    const size_t nAt48k = rig.Samples().size();
    ASSERT_GT(nAt48k, 30u);

    g_VFirstEncodeTimeUs[0].store(4000000);
    rig.Feed(GAP_44100_US);
    EXPECT_EQ(44100u, rig.m_encoder.GetSampleRate());
    EXPECT_EQ(0u, g_VFirstEncodeTimeUs[0].load());

    rig.Feed(GAP_44100_US, 5);
    ASSERT_GT(rig.Samples().size(), nAt48k + 3);
    for (size_t i = 0; i < rig.Samples().size(); ++i)
        EXPECT_EQ(i < nAt48k ? 48000u : 44100u, GetAdtsFrameRate(rig.Samples()[i].vecPayload)) << i;
}

// Feeds the second of gap readings that begins with the next block, the
// video running llFirstLagUs behind the audio at that block and llLagUs at
// every later one, then the block that ends the second. Returns what was
// printed during the second, "|", and what the last block printed.
std::string RunSettleSecond(CEncoderRig &rig, ULONG lGapUs, long long llFirstLagUs, long long llLagUs)
{
    testing::internal::CaptureStdout();
    const ULONG lSettleEndUs = rig.m_lTimeUs + lGapUs + 1000000;
    rig.FeedWithVideo(lGapUs, 1, llFirstLagUs);
    while (rig.m_lTimeUs + lGapUs < lSettleEndUs)
        rig.FeedWithVideo(lGapUs, 1, llLagUs);
    std::fflush(stdout);
    std::string strPrinted = testing::internal::GetCapturedStdout();
    strPrinted += "|";
    testing::internal::CaptureStdout();
    rig.FeedWithVideo(lGapUs, 1, llLagUs);
    std::fflush(stdout);
    return strPrinted + testing::internal::GetCapturedStdout();
}

// Every frame out follows the one before by one codec frame (lFrameTicks,
// within a tick: none lost), and the newest out is nHoldBack frames older
// than the newest in (whose time is within a frame of the last block's).
void ExpectGaplessAndHeldBack(CEncoderRig &rig, ULONG lFrameTicks, unsigned int nHoldBack)
{
    const std::vector<tagCollectedSample> &vecSamples = rig.Samples();
    ASSERT_FALSE(vecSamples.empty());
    for (size_t i = 1; i < vecSamples.size(); ++i)
        ASSERT_LE(std::llabs(static_cast<long long>(vecSamples[i].lTimeStamp - vecSamples[i - 1].lTimeStamp) -
                             static_cast<long long>(lFrameTicks)),
                  1)
            << i;
    const long long llLag = static_cast<long long>(To90kHz(rig.m_lTimeUs)) - vecSamples.back().lTimeStamp;
    EXPECT_GE(llLag, static_cast<long long>(nHoldBack * lFrameTicks) - 1);
    EXPECT_LE(llLag, static_cast<long long>((nHoldBack + 1) * lFrameTicks) + 1);
}

// Worked example on channel 1 (index 0), AAC and MP3 (blocks of one frame
// each): 30 blocks of audio, then, with the block captured at 1000000 us,
// the first video frame, captured at 500000 us; the video keeps that lag. Nothing leaves before the first video frame; then
// the audio leaves from that frame's time on, without a hole, held back by
// the gap (23 AAC frames of 21.333 ms, 21 MP3 frames of 24 ms), one frame out
// for every frame in.
typedef struct tagHoldBackCase {
    const char *pszName;
    bool bAAC;
    int nBlockSamples;
    ULONG lBlockUs;
    unsigned int nHoldBack;
    const char *pszLine;
} HOLD_BACK_CASE;

class CAudioHoldBackTest : public CAudioEncoderTest, public ::testing::WithParamInterface<HOLD_BACK_CASE>
{
};

TEST_P(CAudioHoldBackTest, AudioStartsWithTheFirstVideoFrameHeldBackByTheGap)
{
    const HOLD_BACK_CASE &c = GetParam();
    SetAACSetting(c.bAAC);
    CEncoderRig rig;
    rig.m_bVideoRunning = false;
    rig.m_nBlockSamples = c.nBlockSamples;
    rig.Start(EXCELLENT, 0, 1000000 - 31 * c.lBlockUs);
    rig.Feed(c.lBlockUs, 30);
    EXPECT_TRUE(rig.Samples().empty()); // held until the first video frame
    EXPECT_FALSE(g_bPCRDelaySettled[0].load());

    const long long llVideoLagUs = 500000;
    EXPECT_EQ(std::string("|") + c.pszLine, RunSettleSecond(rig, c.lBlockUs, llVideoLagUs, llVideoLagUs));
    EXPECT_EQ(500000u, g_PCRDelayTimeUs[0].load());
    EXPECT_TRUE(g_bPCRDelaySettled[0].load());
    EXPECT_EQ(c.nHoldBack, rig.m_encoder.GetHoldBackCount());
    rig.FeedWithVideo(c.lBlockUs, 30, llVideoLagUs);

    const std::vector<tagCollectedSample> &vecSamples = rig.Samples();
    ASSERT_GT(vecSamples.size(), 60u);
    const ULONG lFrameTicks = To90kHz(c.bAAC ? GAP_48000_US : 24000);
    EXPECT_LE(std::llabs(static_cast<long long>(vecSamples.front().lTimeStamp) - To90kHz(500000)), lFrameTicks / 2);
    ExpectGaplessAndHeldBack(rig, lFrameTicks, c.nHoldBack);
}

const HOLD_BACK_CASE HOLD_BACK_CASES[] = {
    {"aac", true, 1024, GAP_48000_US, 23, "ch1  audio delay 23 packet (pcr delay:500ms) \n"},
    {"mp3", false, 1152, 24000, 21, "ch1  audio delay 21 packet (pcr delay:500ms) \n"},
};

INSTANTIATE_TEST_SUITE_P(Codecs, CAudioHoldBackTest, ::testing::ValuesIn(HOLD_BACK_CASES),
                         [](const ::testing::TestParamInfo<HOLD_BACK_CASE> &info) { return info.param.pszName; });

// The kept reading is clamped at 0 (audio captured before the video) and
// capped at 2 s, also when the readings of the second differ.
TEST_F(CAudioEncoderTest, GapIsClampedAtZeroAndCappedAtTwoSeconds)
{
    struct {
        long long llFirstLagUs;  // video behind the audio at the first reading
        long long llSteadyLagUs; // at every further reading
        ULONG lExpectedGapUs;
        unsigned int nExpectedHoldBack;
    } const cases[] = {
        {-1000000, -1000000, 0, 0},
        {1000000, -500000, 0, 0},
        {5000000, 5000000, 2000000, 94},
        {8000000, 3000000, 2000000, 94},
        {1000000, 1000000, 1000000, 47},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.llFirstLagUs << ", " << c.llSteadyLagUs);
        g_VFirstEncodeTimeUs[3].store(0);
        CEncoderRig rig;
        rig.m_bVideoRunning = false;
        rig.Start(GOOD, 3, 60000000);
        rig.Feed(GAP_48000_US, 3);

        // Written once, when the second is over.
        EXPECT_EQ("|", RunSettleSecond(rig, GAP_48000_US, c.llFirstLagUs, c.llSteadyLagUs).substr(0, 1));
        EXPECT_EQ(c.lExpectedGapUs, g_PCRDelayTimeUs[3].load());
        EXPECT_EQ(c.nExpectedHoldBack, rig.m_encoder.GetHoldBackCount());
    }
}

// A real encoder hands off its first frames late while it warms up: the
// hold-back follows the steady lag, not the first frame's.
TEST_F(CAudioEncoderTest, WarmUpOfTheVideoEncoderDoesNotDelayTheAudio)
{
    CEncoderRig rig;
    rig.m_bVideoRunning = false;
    rig.Start(EXCELLENT, 2, 40000000);
    rig.Feed(GAP_48000_US, 5);
    EXPECT_EQ("|ch3  audio delay 17 packet (pcr delay:360ms) \n",
              RunSettleSecond(rig, GAP_48000_US, 800000, 360000));
    EXPECT_EQ(360000u, g_PCRDelayTimeUs[2].load());
    EXPECT_EQ(17u, rig.m_encoder.GetHoldBackCount());
}

// The video stalls after a few frames: the second of readings still ends on
// time, with the readings it has; until then the first reading holds.
TEST_F(CAudioEncoderTest, MeasurementEndsAfterTheSecondAlsoWhenTheVideoStalls)
{
    CEncoderRig rig;
    rig.m_bVideoRunning = false;
    rig.Start(EXCELLENT, 5, 20000000);
    rig.Feed(GAP_48000_US, 5);
    rig.FeedWithVideo(GAP_48000_US, 10, 400000);
    rig.Feed(GAP_48000_US, 37); // the last one 46 frames (981318 us) after the first reading
    EXPECT_EQ(0u, g_PCRDelayTimeUs[5].load());
    EXPECT_FALSE(g_bPCRDelaySettled[5].load());
    EXPECT_EQ(19u, rig.m_encoder.GetHoldBackCount());
    rig.Feed(GAP_48000_US);
    EXPECT_EQ(400000u, g_PCRDelayTimeUs[5].load());
    EXPECT_EQ(19u, rig.m_encoder.GetHoldBackCount());
}

// A start on a busy machine: every reading of the settle time is inflated
// (the video leaves its encoder that late while the load lasts), then the
// load is gone and the video runs at its steady lag. The first reading that
// needs fewer frames lowers the hold-back, and the frames held beyond it
// leave with that block, oldest first; a later, larger reading does not
// raise it again. Nothing is lost: the frames out run one codec frame apart
// from the first video frame's time on. The card multiplex keeps the delay
// of the settle time.
TEST_F(CAudioEncoderTest, HoldBackFallsToTheVideosLagOnceABusyStartIsOver)
{
    const struct {
        const char *pszName;
        bool bAAC;
        int nBlockSamples;
        ULONG lBlockUs;
        long long llBusyLagUs;   // during the settle time
        long long llSteadyLagUs; // once the load has gone
        long long llLaterLagUs;  // a later, larger lag
        unsigned int nBusyHoldBack;
        unsigned int nSteadyHoldBack;
    } aCases[] = {
        {"AAC, 834 ms then 200 ms", true, 1024, GAP_48000_US, 834000, 200000, 600000, 39, 9},
        {"MP3, 834 ms then 200 ms", false, 1152, 24000, 834000, 200000, 600000, 35, 8},
        {"AAC, video ahead of the audio once quiet", true, 1024, GAP_48000_US, 500000, -40000, 300000, 23, 0},
        {"AAC, the steady lag the busy one", true, 1024, GAP_48000_US, 300000, 300000, 900000, 14, 14},
    };
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.pszName);
        SetAACSetting(c.bAAC);
        g_VFirstEncodeTimeUs[4].store(0);
        CEncoderRig rig;
        rig.m_bVideoRunning = false;
        rig.m_nBlockSamples = c.nBlockSamples;
        rig.Start(EXCELLENT, 4, 30000000);
        rig.Feed(c.lBlockUs, 10);
        RunSettleSecond(rig, c.lBlockUs, c.llBusyLagUs, c.llBusyLagUs);
        ASSERT_EQ(c.nBusyHoldBack, rig.m_encoder.GetHoldBackCount());
        const ULONG lSettledGapUs = g_PCRDelayTimeUs[4].load();
        EXPECT_EQ(static_cast<ULONG>(c.llBusyLagUs), lSettledGapUs);

        // The load has gone: the first block at the steady lag lets the
        // excess out with its own.
        const size_t nBefore = rig.Samples().size();
        rig.FeedWithVideo(c.lBlockUs, 1, c.llSteadyLagUs);
        EXPECT_EQ(c.nSteadyHoldBack, rig.m_encoder.GetHoldBackCount());
        EXPECT_EQ(nBefore + 1 + (c.nBusyHoldBack - c.nSteadyHoldBack), rig.Samples().size());
        rig.FeedWithVideo(c.lBlockUs, 40, c.llSteadyLagUs);
        rig.FeedWithVideo(c.lBlockUs, 40, c.llLaterLagUs);
        EXPECT_EQ(c.nSteadyHoldBack, rig.m_encoder.GetHoldBackCount());
        EXPECT_EQ(lSettledGapUs, g_PCRDelayTimeUs[4].load());

        ASSERT_GT(rig.Samples().size(), 80u);
        ExpectGaplessAndHeldBack(rig, To90kHz(c.bAAC ? GAP_48000_US : 24000), c.nSteadyHoldBack);
    }
}

// The audio thread falls twelve blocks behind while the video runs on at its
// lag: the blocks it then works off were captured before the video frame
// handed off meanwhile, and would read a gap a few frames wide. They take no
// reading, during the settle second and after it; the block given in time
// reads the video's real lag. So the hold-back and the card multiplex's delay
// stay what the video needs, and no frame is lost.
TEST_F(CAudioEncoderTest, ABacklogTakesNoGapReading)
{
    const long long llLagUs = 300000;
    const unsigned int nHoldBack = 14; // 300 ms of 21.3 ms frames
    const int nBehind = 12;
    for (const bool bSettled : {false, true}) {
        SCOPED_TRACE(bSettled ? "after the settle second" : "in the settle second");
        g_VFirstEncodeTimeUs[6].store(0);
        CEncoderRig rig;
        rig.m_bVideoRunning = false;
        rig.Start(EXCELLENT, 6, 30000000);
        rig.Feed(GAP_48000_US, 10);
        if (bSettled)
            RunSettleSecond(rig, GAP_48000_US, llLagUs, llLagUs);
        else
            rig.FeedWithVideo(GAP_48000_US, 5, llLagUs);
        ASSERT_EQ(nHoldBack, rig.m_encoder.GetHoldBackCount());

        // The video frame handed off while the audio thread was held up.
        g_VFirstEncodeTimeUs[6].store(rig.m_lTimeUs + nBehind * GAP_48000_US - llLagUs);
        rig.m_encoder.SetBacklog(true);
        rig.FeedBlocks(GAP_48000_US, nBehind - 1);
        rig.m_encoder.SetBacklog(false);
        rig.FeedBlocks(GAP_48000_US, 1);
        EXPECT_EQ(0u, g_VFirstEncodeTimeUs[6].load()) << "the block in time took the reading";
        EXPECT_EQ(nHoldBack, rig.m_encoder.GetHoldBackCount());

        rig.FeedWithVideo(GAP_48000_US, 60, llLagUs);
        EXPECT_TRUE(g_bPCRDelaySettled[6].load());
        EXPECT_EQ(static_cast<ULONG>(llLagUs), g_PCRDelayTimeUs[6].load());
        EXPECT_EQ(nHoldBack, rig.m_encoder.GetHoldBackCount());
        ExpectGaplessAndHeldBack(rig, To90kHz(GAP_48000_US), nHoldBack);
    }
}

// After a stop and a new start, whether the previous run had its gap
// measured (and audio held back) or was still measuring, the encoder sends
// what a new encoder sends: nothing before the new run's first video frame,
// then the same frames with the same time stamps.
TEST_F(CAudioEncoderTest, RestartSendsNothingFromThePreviousRun)
{
    for (const bool bAAC : {true, false}) {
        for (const bool bStoppedWhileMeasuring : {false, true}) {
            SCOPED_TRACE(testing::Message() << (bAAC ? "AAC" : "MP3")
                                            << (bStoppedWhileMeasuring ? ", stopped while measuring" : ", measured"));
            SetAACSetting(bAAC);
            const ULONG lSecondStartUs = 900000000;

            CEncoderRig restarted(48000, 440.0);
            restarted.m_bVideoRunning = false;
            restarted.Start(EXCELLENT, 1, 800000000);
            restarted.Feed(GAP_48000_US, 10); // MP3: 4096 bytes left waiting
            restarted.FeedWithVideo(GAP_48000_US, bStoppedWhileMeasuring ? 20 : 70, 1000000);
            ASSERT_GT(restarted.m_encoder.GetHoldBackCount(), 20u); // the audio since the first video frame held back
            restarted.m_encoder.CloseAudioEnc();
            EXPECT_EQ(0u, g_VFirstEncodeTimeUs[1].load());
            EXPECT_FALSE(g_bPCRDelaySettled[1].load());
            restarted.Samples().clear();

            restarted.m_tone = CToneSource(48000);
            restarted.Start(EXCELLENT, 1, lSecondStartUs);
            CEncoderRig fresh;
            fresh.m_bVideoRunning = false;
            fresh.Start(EXCELLENT, 2, lSecondStartUs);
            CEncoderRig *const apRigs[2] = {&restarted, &fresh};
            for (CEncoderRig *pRig : apRigs) {
                pRig->Feed(GAP_48000_US, 30);
                EXPECT_TRUE(pRig->Samples().empty());
                pRig->FeedWithVideo(GAP_48000_US, 80, 200000);
            }
            EXPECT_GT(fresh.m_encoder.GetHoldBackCount(), 5u);
            EXPECT_EQ(fresh.m_encoder.GetHoldBackCount(), restarted.m_encoder.GetHoldBackCount());

            const std::vector<tagCollectedSample> &vecRestarted = restarted.Samples();
            const std::vector<tagCollectedSample> &vecFresh = fresh.Samples();
            ASSERT_EQ(vecFresh.size(), vecRestarted.size());
            ASSERT_GT(vecRestarted.size(), 40u);
            for (size_t i = 0; i < vecRestarted.size(); ++i) {
                EXPECT_EQ(vecFresh[i].lTimeStamp, vecRestarted[i].lTimeStamp) << i;
                EXPECT_TRUE(vecFresh[i].vecPayload == vecRestarted[i].vecPayload) << i;
            }
        }
    }
}

// The codec setting is read at the start; a change takes effect at the next one.
TEST_F(CAudioEncoderTest, CodecChoiceHoldsForTheWholeRun)
{
    CEncoderRig rig;
    rig.Start(EXCELLENT, 4, 7000000);
    rig.Feed(GAP_48000_US, 5);

    SetAACSetting(false);
    const size_t nBeforeChange = rig.Samples().size();
    rig.Feed(GAP_48000_US, 10);
    ASSERT_EQ(nBeforeChange + 10, rig.Samples().size());
    for (const tagCollectedSample &sample : rig.Samples())
        EXPECT_EQ(48000u, GetAdtsFrameRate(sample.vecPayload));

    rig.m_encoder.CloseAudioEnc();
    rig.Samples().clear();
    rig.Start(EXCELLENT, 4, rig.m_lTimeUs + 1000000);
    EXPECT_FALSE(rig.m_encoder.IsAACRun());
    rig.Feed(GAP_48000_US, 10);
    ASSERT_FALSE(rig.Samples().empty());
    for (const tagCollectedSample &sample : rig.Samples())
        EXPECT_TRUE(IsMp3Frame(sample.vecPayload));
}

// Blocks other than the capture card's 4096 bytes: longer ones are encoded
// frame by frame (AAC) or framed in pieces (MP3) without overrunning a buffer.
TEST_F(CAudioEncoderTest, BlocksOfAnySizeStayWithinTheBuffers)
{
    for (const bool bAAC : {true, false}) {
        SCOPED_TRACE(bAAC ? "AAC" : "MP3");
        SetAACSetting(bAAC);
        CEncoderRig rig;
        rig.Start(EXCELLENT, 5, 11000000);
        rig.Feed(GAP_48000_US, 10);

        const size_t nBefore = rig.Samples().size();
        // Five frames' worth in one block, then an odd-sized short one.
        rig.m_lTimeUs += 5 * GAP_48000_US;
        const ULONG lLongBlockUs = rig.m_lTimeUs;
        rig.FeedBlock(rig.m_tone.NextBlock(5 * 1024));
        std::vector<BYTE> vecShort = rig.m_tone.NextBlock(300);
        vecShort.push_back(0x55);
        rig.m_lTimeUs += 6667;
        rig.FeedBlock(vecShort);

        if (bAAC) {
            ASSERT_EQ(nBefore + 6, rig.Samples().size());
            for (size_t i = 0; i < 5; ++i)
                EXPECT_EQ(To90kHz(lLongBlockUs + i * GAP_48000_US), rig.Samples()[nBefore + i].lTimeStamp);
        } else {
            // 4096 waiting + 20480 + 1200 bytes: 5 whole MP3 frames.
            EXPECT_EQ(nBefore + 5, rig.Samples().size());
        }
    }
}

// Dispatch order: UDP/RTP, HTTP, then the RTMP loop buffer.
struct tagDispatchLog {
    std::vector<std::string> vecEvents;
    std::vector<void *> vecUdpArguments;
    CAudioEncoder *pEncoder = nullptr;
    std::vector<ULONG> vecInRtmpAtHttp; // RTMP samples found while HTTP ran
    ULONG lLastHttpTimeStamp = 0;
};
tagDispatchLog *g_pDispatchLog = nullptr;

void OnUdpRtpSample(tagSample * /*pSample*/, void *pUserData)
{
    g_pDispatchLog->vecEvents.push_back("udp");
    g_pDispatchLog->vecUdpArguments.push_back(pUserData);
}

void OnHttpSample(tagSample *pSample, void *pUserData)
{
    tagDispatchLog *pLog = static_cast<tagDispatchLog *>(pUserData);
    pLog->vecEvents.push_back("http");
    pLog->lLastHttpTimeStamp = pSample->lTimeStamp;
    std::vector<BYTE> vecBuffer(CAudioEncoder::AUDIO_SAMPLE_BUFFER_SIZE);
    PSAMPLE pRtmpSample = reinterpret_cast<PSAMPLE>(vecBuffer.data());
    while (pLog->pEncoder->GetSampleBuffer(pRtmpSample))
        pLog->vecInRtmpAtHttp.push_back(pRtmpSample->lTimeStamp);
}

TEST_F(CAudioEncoderTest, DispatchGoesToUdpRtpThenHttpThenRtmp)
{
    CEncoderRig rig;
    tagDispatchLog log;
    log.pEncoder = &rig.m_encoder;
    g_pDispatchLog = &log;
    rig.m_encoder.SetSendUdpRtpCallBack(&OnUdpRtpSample, nullptr);
    rig.m_encoder.SetSendHTTPCallBack(&OnHttpSample, nullptr);
    rig.Start(EXCELLENT, 6, 13000000);

    // UDP/RTP gets its argument as it is, null included; HTTP needs one.
    rig.Feed(GAP_48000_US, 5);
    ASSERT_EQ(std::vector<std::string>(4, "udp"), log.vecEvents);
    EXPECT_EQ(std::vector<void *>(4, nullptr), log.vecUdpArguments);

    // RTMP switched off: nothing reaches its buffer.
    rig.m_encoder.SetSendHTTPCallBack(&OnHttpSample, &log);
    log.vecEvents.clear();
    rig.Feed(GAP_48000_US, 3);
    EXPECT_EQ((std::vector<std::string>{"udp", "http", "udp", "http", "udp", "http"}), log.vecEvents);
    EXPECT_TRUE(log.vecInRtmpAtHttp.empty());
    std::vector<BYTE> vecBuffer(CAudioEncoder::AUDIO_SAMPLE_BUFFER_SIZE);
    PSAMPLE pSample = reinterpret_cast<PSAMPLE>(vecBuffer.data());
    EXPECT_FALSE(rig.m_encoder.GetSampleBuffer(pSample));

    // Switched on: each sample enters the RTMP buffer after the HTTP callback.
    rig.m_encoder.SetSendRtmp(true);
    rig.Feed(GAP_48000_US, 4);
    ASSERT_EQ(3u, log.vecInRtmpAtHttp.size()); // the first three, seen by the next callbacks
    ASSERT_TRUE(rig.m_encoder.GetSampleBuffer(pSample));
    EXPECT_EQ(log.lLastHttpTimeStamp, pSample->lTimeStamp);
    EXPECT_GT(pSample->lSampleLength, 7u);
    EXPECT_EQ(0xFF, pSample->abySample[0]);
    EXPECT_FALSE(rig.m_encoder.GetSampleBuffer(pSample));

    // Switched off again, and an emptied buffer stays empty.
    rig.m_encoder.SetSendRtmp(false);
    rig.Feed(GAP_48000_US, 2);
    rig.m_encoder.ClearAudioBuffer();
    EXPECT_FALSE(rig.m_encoder.GetSampleBuffer(pSample));
    g_pDispatchLog = nullptr;
}

} // namespace
