#include "audio_test_support.h"

#include <cstdio>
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

// Worked example on channel 1 (index 0): audio captured at 1000000 us, first
// video frame at 500000 us, and the video keeps that lag.
TEST_F(CAudioEncoderTest, AacIsHeldBackByTheGapToTheFirstVideoFrame)
{
    CEncoderRig rig;
    rig.Start(EXCELLENT, 0, 1000000 - 6 * GAP_48000_US);
    rig.Feed(GAP_48000_US, 5);
    const size_t nBeforeVideo = rig.Samples().size();
    ASSERT_GT(nBeforeVideo, 0u); // no hold-back before the first video frame

    // Readings from 1000000 on; the block at 2002651, the first one past the
    // second, ends the measurement. Meanwhile all 47 frames leave at once.
    EXPECT_EQ("|ch1  audio delay 23 packet (pcr delay:500ms) \n", RunSettleSecond(rig, GAP_48000_US, 500000, 500000));
    const ULONG lSettledUs = 1000000 + 47 * GAP_48000_US;
    ASSERT_EQ(lSettledUs, rig.m_lTimeUs);
    EXPECT_EQ(500000u, g_PCRDelayTimeUs[0].load());
    EXPECT_EQ(23u, rig.m_encoder.GetHoldBackCount());
    const size_t nSettled = nBeforeVideo + 47;
    ASSERT_EQ(nSettled, rig.Samples().size());
    EXPECT_EQ(To90kHz(lSettledUs - GAP_48000_US), rig.Samples().back().lTimeStamp);

    // The frame stamped 2002651 leaves when 23 newer frames are queued.
    rig.FeedWithVideo(GAP_48000_US, 22, 500000);
    EXPECT_EQ(nSettled, rig.Samples().size());
    rig.FeedWithVideo(GAP_48000_US, 1, 500000);
    ASSERT_EQ(nSettled + 1, rig.Samples().size());
    EXPECT_EQ(To90kHz(lSettledUs), rig.Samples().back().lTimeStamp);

    rig.Feed(GAP_48000_US, 10);
    ASSERT_EQ(nSettled + 11, rig.Samples().size());
    for (size_t i = nSettled; i < rig.Samples().size(); ++i)
        EXPECT_EQ(To90kHz(lSettledUs + (i - nSettled) * GAP_48000_US), rig.Samples()[i].lTimeStamp);
}

TEST_F(CAudioEncoderTest, Mp3IsHeldBackByTheGapToTheFirstVideoFrame)
{
    SetAACSetting(false);
    CEncoderRig rig;
    rig.Start(EXCELLENT, 0, 3000000);
    ASSERT_FALSE(rig.m_encoder.IsAACRun());
    // 30 blocks of 1024 samples leave 768 samples waiting; from there on
    // blocks of one MP3 frame each complete a frame that began 16000 us
    // before them.
    rig.Feed(GAP_48000_US, 30);
    rig.m_nBlockSamples = 1152;
    const ULONG lMp3FrameUs = 24000;
    rig.Feed(lMp3FrameUs);
    ASSERT_FALSE(rig.Samples().empty()); // no hold-back before the first video frame
    EXPECT_EQ(To90kHz(rig.m_lTimeUs - 16000), rig.Samples().back().lTimeStamp);

    // The video runs 500000 us behind the frames.
    const size_t nBeforeVideo = rig.Samples().size();
    const ULONG lFirstReadingUs = rig.m_lTimeUs + lMp3FrameUs;
    EXPECT_EQ("|ch1  audio delay 21 packet (pcr delay:500ms) \n",
              RunSettleSecond(rig, lMp3FrameUs, 500000 + 16000, 500000 + 16000));
    const ULONG lSettledUs = lFirstReadingUs + 42 * lMp3FrameUs - 16000;
    ASSERT_EQ(lSettledUs, rig.m_lTimeUs - 16000);
    EXPECT_EQ(500000u, g_PCRDelayTimeUs[0].load());
    EXPECT_EQ(21u, rig.m_encoder.GetHoldBackCount());
    const size_t nSettled = nBeforeVideo + 42;
    ASSERT_EQ(nSettled, rig.Samples().size());

    // The frame stamped lSettledUs leaves when 21 newer frames are queued.
    rig.FeedWithVideo(lMp3FrameUs, 20, 500000 + 16000);
    EXPECT_EQ(nSettled, rig.Samples().size());
    rig.FeedWithVideo(lMp3FrameUs, 1, 500000 + 16000);
    ASSERT_EQ(nSettled + 1, rig.Samples().size());
    EXPECT_EQ(To90kHz(lSettledUs), rig.Samples().back().lTimeStamp);
}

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
        rig.Start(GOOD, 3, 60000000);
        rig.Feed(GAP_48000_US, 3);

        // Written once, when the second is over.
        EXPECT_EQ("|", RunSettleSecond(rig, GAP_48000_US, c.llFirstLagUs, c.llSteadyLagUs).substr(0, 1));
        EXPECT_EQ(c.lExpectedGapUs, g_PCRDelayTimeUs[3].load());
        EXPECT_EQ(c.nExpectedHoldBack, rig.m_encoder.GetHoldBackCount());
        const size_t nSettled = rig.Samples().size();
        rig.Feed(GAP_48000_US, 5);
        const size_t nExpectedSent = c.nExpectedHoldBack > 0 ? 0 : 5;
        EXPECT_EQ(nSettled + nExpectedSent, rig.Samples().size());
    }
}

// A real encoder hands off its first frames late while it warms up: the
// hold-back follows the steady lag, not the first frame's.
TEST_F(CAudioEncoderTest, WarmUpOfTheVideoEncoderDoesNotDelayTheAudio)
{
    CEncoderRig rig;
    rig.Start(EXCELLENT, 2, 40000000);
    rig.Feed(GAP_48000_US, 5);
    EXPECT_EQ("|ch3  audio delay 17 packet (pcr delay:360ms) \n",
              RunSettleSecond(rig, GAP_48000_US, 800000, 360000));
    EXPECT_EQ(360000u, g_PCRDelayTimeUs[2].load());
    EXPECT_EQ(17u, rig.m_encoder.GetHoldBackCount());
}

// The video stalls after a few frames: the second of readings still ends on
// time, with the readings it has.
TEST_F(CAudioEncoderTest, MeasurementEndsAfterTheSecondAlsoWhenTheVideoStalls)
{
    CEncoderRig rig;
    rig.Start(EXCELLENT, 5, 20000000);
    rig.Feed(GAP_48000_US, 5);
    rig.FeedWithVideo(GAP_48000_US, 10, 400000);
    rig.Feed(GAP_48000_US, 37); // the last one 46 frames (981318 us) after the first reading
    EXPECT_EQ(0u, g_PCRDelayTimeUs[5].load());
    EXPECT_EQ(0u, rig.m_encoder.GetHoldBackCount());
    rig.Feed(GAP_48000_US);
    EXPECT_EQ(400000u, g_PCRDelayTimeUs[5].load());
    EXPECT_EQ(19u, rig.m_encoder.GetHoldBackCount());
}

// After a stop and a new start, whether the previous run had its gap
// measured (and audio held back) or was still measuring, the encoder sends
// what a new encoder sends from the new run's first video frame on; before
// it, held back by the previous run's count, a prefix of that.
TEST_F(CAudioEncoderTest, RestartSendsNothingFromThePreviousRun)
{
    for (const bool bAAC : {true, false}) {
        for (const bool bStoppedWhileMeasuring : {false, true}) {
            SCOPED_TRACE(testing::Message() << (bAAC ? "AAC" : "MP3")
                                            << (bStoppedWhileMeasuring ? ", stopped while measuring" : ", measured"));
            SetAACSetting(bAAC);
            const ULONG lSecondStartUs = 900000000;

            CEncoderRig restarted(48000, 440.0);
            restarted.Start(EXCELLENT, 1, 800000000);
            restarted.Feed(GAP_48000_US, 10); // MP3: 4096 bytes left waiting
            restarted.FeedWithVideo(GAP_48000_US, bStoppedWhileMeasuring ? 20 : 70, 1000000);
            if (!bStoppedWhileMeasuring) {
                ASSERT_GT(restarted.m_encoder.GetHoldBackCount(), 20u); // all since the measurement held back
            }
            restarted.m_encoder.CloseAudioEnc();
            EXPECT_EQ(0u, g_VFirstEncodeTimeUs[1].load());
            restarted.Samples().clear();

            restarted.m_tone = CToneSource(48000);
            restarted.Start(EXCELLENT, 1, lSecondStartUs);
            CEncoderRig fresh;
            fresh.Start(EXCELLENT, 2, lSecondStartUs);
            size_t anBeforeVideo[2] = {};
            CEncoderRig *const apRigs[2] = {&restarted, &fresh};
            for (int i = 0; i < 2; ++i) {
                apRigs[i]->Feed(GAP_48000_US, 30);
                anBeforeVideo[i] = apRigs[i]->Samples().size();
                apRigs[i]->FeedWithVideo(GAP_48000_US, 80, 200000);
            }
            EXPECT_GT(fresh.m_encoder.GetHoldBackCount(), 5u);
            EXPECT_EQ(fresh.m_encoder.GetHoldBackCount(), restarted.m_encoder.GetHoldBackCount());

            const std::vector<tagCollectedSample> &vecRestarted = restarted.Samples();
            const std::vector<tagCollectedSample> &vecFresh = fresh.Samples();
            ASSERT_GT(anBeforeVideo[1], 10u);
            ASSERT_LE(anBeforeVideo[0], anBeforeVideo[1]);
            ASSERT_EQ(vecFresh.size() - anBeforeVideo[1], vecRestarted.size() - anBeforeVideo[0]);
            ASSERT_GT(vecRestarted.size(), anBeforeVideo[0] + 40);
            for (size_t i = 0; i < vecRestarted.size(); ++i) {
                const size_t nFresh = i < anBeforeVideo[0] ? i : i - anBeforeVideo[0] + anBeforeVideo[1];
                EXPECT_EQ(vecFresh[nFresh].lTimeStamp, vecRestarted[i].lTimeStamp) << i;
                EXPECT_TRUE(vecFresh[nFresh].vecPayload == vecRestarted[i].vecPayload) << i;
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
