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

// Worked example on channel 1 (index 0): audio captured at 1000000 us, first
// video frame at 500000 us.
TEST_F(CAudioEncoderTest, AacIsHeldBackByTheGapToTheFirstVideoFrame)
{
    CEncoderRig rig;
    rig.Start(EXCELLENT, 0, 1000000 - 6 * GAP_48000_US);
    rig.Feed(GAP_48000_US, 5);
    const size_t nBeforeVideo = rig.Samples().size();
    ASSERT_GT(nBeforeVideo, 0u); // no hold-back before the first video frame

    g_VFirstEncodeTimeUs[0].store(500000);
    testing::internal::CaptureStdout();
    rig.Feed(GAP_48000_US);
    ASSERT_EQ(1000000u, rig.m_lTimeUs);
    std::fflush(stdout);
    EXPECT_EQ("ch1  audio delay 23 packet (pcr delay:500ms) \n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(500000u, g_PCRDelayTimeUs[0].load());
    EXPECT_EQ(23u, rig.m_encoder.GetHoldBackCount());

    // The frame stamped 1000000 leaves once 23 frames are queued.
    rig.Feed(GAP_48000_US, 21);
    EXPECT_EQ(nBeforeVideo, rig.Samples().size());
    rig.Feed(GAP_48000_US);
    ASSERT_EQ(nBeforeVideo + 1, rig.Samples().size());
    EXPECT_EQ(To90kHz(1000000), rig.Samples().back().lTimeStamp);

    rig.Feed(GAP_48000_US, 10);
    ASSERT_EQ(nBeforeVideo + 11, rig.Samples().size());
    for (size_t i = nBeforeVideo; i < rig.Samples().size(); ++i)
        EXPECT_EQ(To90kHz(1000000 + (i - nBeforeVideo) * GAP_48000_US), rig.Samples()[i].lTimeStamp);
}

TEST_F(CAudioEncoderTest, Mp3IsHeldBackByTheGapToTheFirstVideoFrame)
{
    SetAACSetting(false);
    CEncoderRig rig;
    rig.Start(EXCELLENT, 0, 3000000);
    ASSERT_FALSE(rig.m_encoder.IsAACRun());
    rig.Feed(GAP_48000_US, 30);
    const size_t nBeforeVideo = rig.Samples().size();
    ASSERT_GT(nBeforeVideo, 0u);

    // 30 blocks of 1024 samples leave 768 samples waiting: the next block
    // completes a frame that began 16000 us before it.
    const ULONG lFrameTimeUs = rig.m_lTimeUs + GAP_48000_US - 16000;
    g_VFirstEncodeTimeUs[0].store(lFrameTimeUs - 500000);
    rig.Feed(GAP_48000_US);
    EXPECT_EQ(500000u, g_PCRDelayTimeUs[0].load());
    EXPECT_EQ(20u, rig.m_encoder.GetHoldBackCount());

    rig.Feed(GAP_48000_US, 30);
    ASSERT_GT(rig.Samples().size(), nBeforeVideo);
    EXPECT_EQ(To90kHz(lFrameTimeUs), rig.Samples()[nBeforeVideo].lTimeStamp);
    // The 31 blocks from the video frame on complete 28 frames, 19 of them still held.
    EXPECT_EQ(nBeforeVideo + 28 - 19, rig.Samples().size());
}

// Audio stamped before the first video frame holds nothing back; an absurd
// gap is capped at 2 s.
TEST_F(CAudioEncoderTest, GapIsClampedAtZeroAndCappedAtTwoSeconds)
{
    struct {
        long long llVideoOffsetUs; // video time minus the audio frame's time
        ULONG lExpectedGapUs;
        unsigned int nExpectedHoldBack;
    } const cases[] = {
        {+1000000, 0, 0},
        {-5000000, 2000000, 93},
        {-1000000, 1000000, 46},
    };
    for (const auto &c : cases) {
        g_VFirstEncodeTimeUs[3].store(0);
        CEncoderRig rig;
        rig.Start(GOOD, 3, 60000000);
        rig.Feed(GAP_48000_US, 3);

        g_VFirstEncodeTimeUs[3].store(ULONG(rig.m_lTimeUs + GAP_48000_US + c.llVideoOffsetUs));
        const size_t nBeforeVideo = rig.Samples().size();
        rig.Feed(GAP_48000_US, 5);
        EXPECT_EQ(c.lExpectedGapUs, g_PCRDelayTimeUs[3].load()) << c.llVideoOffsetUs;
        EXPECT_EQ(c.nExpectedHoldBack, rig.m_encoder.GetHoldBackCount()) << c.llVideoOffsetUs;
        const size_t nExpectedSent = c.nExpectedHoldBack > 0 ? 0 : 5;
        EXPECT_EQ(nBeforeVideo + nExpectedSent, rig.Samples().size()) << c.llVideoOffsetUs;
    }
}

// After a stop and a new start the encoder sends exactly what a new encoder
// would: nothing held back or half-framed in the previous run comes out.
TEST_F(CAudioEncoderTest, RestartSendsNothingFromThePreviousRun)
{
    for (const bool bAAC : {true, false}) {
        SCOPED_TRACE(bAAC ? "AAC" : "MP3");
        SetAACSetting(bAAC);
        const ULONG lSecondStartUs = 900000000;

        CEncoderRig restarted(48000, 440.0);
        restarted.Start(EXCELLENT, 1, 800000000);
        restarted.Feed(GAP_48000_US, 10); // MP3: 4096 bytes left waiting
        g_VFirstEncodeTimeUs[1].store(restarted.m_lTimeUs + GAP_48000_US - 1000000);
        restarted.Feed(GAP_48000_US, 20); // all held back
        ASSERT_GT(restarted.m_encoder.GetHoldBackCount(), 20u);
        restarted.m_encoder.CloseAudioEnc();
        EXPECT_EQ(0u, g_VFirstEncodeTimeUs[1].load());
        restarted.Samples().clear();

        restarted.m_tone = CToneSource(48000);
        restarted.Start(EXCELLENT, 1, lSecondStartUs);
        restarted.Feed(GAP_48000_US, 80);

        CEncoderRig fresh;
        fresh.Start(EXCELLENT, 2, lSecondStartUs);
        fresh.Feed(GAP_48000_US, 80);

        // The restarted encoder keeps its hold-back count until the next
        // video frame is measured, so it has sent a prefix of the same stream.
        ASSERT_GT(restarted.Samples().size(), 10u);
        ASSERT_LE(restarted.Samples().size(), fresh.Samples().size());
        for (size_t i = 0; i < restarted.Samples().size(); ++i) {
            EXPECT_GE(restarted.Samples()[i].lTimeStamp, To90kHz(lSecondStartUs)) << i;
            EXPECT_EQ(fresh.Samples()[i].lTimeStamp, restarted.Samples()[i].lTimeStamp) << i;
            EXPECT_TRUE(fresh.Samples()[i].vecPayload == restarted.Samples()[i].vecPayload) << i;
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
