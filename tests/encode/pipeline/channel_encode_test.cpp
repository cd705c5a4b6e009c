// One channel of the simulated card through the pipeline, checked on what
// leaves it: the stream decodes cleanly at the quality's size, time stamps
// and key frames are regular, no picture is lost or repeated, constant rate
// holds, a QP offset reaches the encoder and goes away again, and H.265 runs
// at the look-ahead depths of its encoder parameters, and a change of the
// input's format does not interrupt the pictures.
#include "channel_test_support.h"

#include "platform/card/sim_card.h"
#include "platform/card/sim_pattern.h"
#include "platform/mfx/mfx_extensions.h"
#include "platform/mfx/mfx_fault.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Time stamps and key frames of a run: PTS steps exact, DTS never decreasing
// nor beyond PTS, the first sample IDR, IDR exactly every nGop frames.
void CheckTiming(const std::vector<RIG_SAMPLE> &vecSamples, ULONG lPtsStep, size_t nGop)
{
    ASSERT_FALSE(vecSamples.empty());
    EXPECT_TRUE(IsIdr(vecSamples[0].FrameType));
    for (size_t i = 1; i < vecSamples.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "sample " << i);
        EXPECT_EQ(vecSamples[i].lPts - vecSamples[i - 1].lPts, lPtsStep);
        EXPECT_GE(vecSamples[i].lDts, vecSamples[i - 1].lDts);
        EXPECT_LE(vecSamples[i].lDts, vecSamples[i].lPts);
        EXPECT_EQ(IsIdr(vecSamples[i].FrameType), i % nGop == 0);
    }
}

// Runs a channel on the card's clock, nPictures pictures nPeriodUs apart, and
// gives back what it encoded.
std::vector<RIG_SAMPLE> RunStepped(const RIG_OPTIONS &options, int nPictures, uint64_t nPeriodUs)
{
    CChannelRig rig;
    if (!rig.Open(options) || !rig.StartEncoder()) {
        ADD_FAILURE() << "the channel did not start";
        return std::vector<RIG_SAMPLE>();
    }
    EXPECT_TRUE(rig.StepPictures(nPictures, nPeriodUs)) << "the encode loop stalls";
    rig.StopEncoder();
    return rig.GetSamples();
}

class CChannelEncodeTest : public CChannelTest {
};

} // namespace

TEST_F(CChannelEncodeTest, EveryQualityLevelsPictureSize)
{
    for (int nQuality = SUPER; nQuality <= MOBILE; ++nQuality) {
        SCOPED_TRACE(testing::Message() << "quality " << nQuality);
        RIG_OPTIONS options;
        options.enuQuality = static_cast<QUALITY_ID>(nQuality);
        options.strEsPath = m_strEs;
        {
            CChannelRig rig;
            ASSERT_TRUE(rig.Open(options));
            ASSERT_TRUE(rig.StartEncoder());
            WaitForSamples(rig, 3, ScaledForSanitizer(20000));
            rig.StopEncoder();
            EXPECT_GE(rig.GetSampleCount(), 3u);
        }
        mfxU16 nWidth = 0, nHeight = 0;
        CChannelRig::GetOutputSize(options.enuQuality, &nWidth, &nHeight);
        EXPECT_EQ(RunCommand("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 " + m_strEs),
                  std::to_string(nWidth) + "," + std::to_string(nHeight) + "\n");
    }
}

TEST_F(CChannelEncodeTest, H264AndH265DecodeCleanlyWithRegularTiming)
{
    // The card runs on the test's clock, one picture at a time, so that a
    // loaded machine cannot make pictures late.
    typedef struct {
        CODEC_ID enuCodec;
        int nSignalCode;
        unsigned nInput;
        unsigned nOutput;
        uint64_t nPeriodUs;
        ULONG lPtsStep;
        size_t nGop;
    } ROW;
    const ROW rows[] = {
        {H264, RES_720_P_50, INPUT_720P_50_60, OUTPUT_50_60, 20000, 1800, 12},
        {H265, RES_720_P_50, INPUT_720P_50_60, OUTPUT_50_60, 20000, 1800, 12},
        {H264, RES_1080_I_50, INPUT_1080I_50_60, OUTPUT_25_30, 40000, 3600, 6},
        {H265, RES_1080_I_50, INPUT_1080I_50_60, OUTPUT_25_30, 40000, 3600, 6},
    };
    for (const ROW &row : rows) {
        SCOPED_TRACE(testing::Message() << "codec " << row.enuCodec << " signal " << row.nSignalCode);
        RIG_OPTIONS options;
        options.enuCodec = row.enuCodec;
        options.nRateControlMethod = row.enuCodec == H265 ? 12 : 1;
        options.nSignalCode = row.nSignalCode;
        options.nInputFormat = row.nInput;
        options.nOutputFormat = row.nOutput;
        options.nGopPicSize = 6; // doubled for the 50 frames per second output
        options.bManualClock = true;
        options.strEsPath = m_strEs;
        // H.265: 40 pictures of look-ahead and the encoder's own delay first.
        const std::vector<RIG_SAMPLE> vecSamples =
            RunStepped(options, row.enuCodec == H265 ? 100 : 50, row.nPeriodUs);
        ASSERT_GE(vecSamples.size(), 25u);
        CheckTiming(vecSamples, row.lPtsStep, row.nGop);
        EXPECT_EQ(RunCommand("ffmpeg -v error -i " + m_strEs + " -f null -"), "");
    }
}

TEST_F(CChannelEncodeTest, NoPictureLostOrRepeated)
{
    RIG_OPTIONS options;
    options.nOutputFormat = OUTPUT_50_60; // 720p50 in, every picture out
    options.nGopPicSize = 6;
    options.bManualClock = true;
    options.strEsPath = m_strEs;
    const std::vector<RIG_SAMPLE> vecSamples = RunStepped(options, 60, 20000);
    const std::string strGray = m_strEs + ".gray";
    ASSERT_EQ(RunCommand("ffmpeg -v error -i " + m_strEs + " -f rawvideo -pix_fmt gray -y " + strGray), "");
    std::ifstream file(strGray, std::ios::binary);
    const size_t nFrameBytes = 480 * 272;
    std::vector<uint8_t> vecFrame(nFrameBytes);
    std::vector<uint32_t> vecCounters;
    while (file.read(reinterpret_cast<char *>(vecFrame.data()), nFrameBytes)) {
        int nChannel = -1;
        uint32_t nFrame = 0;
        ASSERT_TRUE(ReadSimPatternStamp(vecFrame.data(), 480, 272, 480, &nChannel, &nFrame));
        EXPECT_EQ(nChannel, 0);
        vecCounters.push_back(nFrame);
    }
    std::remove(strGray.c_str());
    ASSERT_GE(vecCounters.size(), 40u); // frames still inside the encoder at the stop are not drained
    for (size_t i = 2; i < vecCounters.size(); ++i) { // steady state: after the first pictures
        EXPECT_EQ(vecCounters[i] - vecCounters[i - 1], 1u) << "frame " << i;
    }
    // Each picture's capture time stamp comes with it: one period per picture.
    ASSERT_EQ(vecSamples.size(), vecCounters.size());
    for (size_t i = 2; i < vecSamples.size(); ++i) {
        EXPECT_EQ(vecSamples[i].lPts - vecSamples[i - 1].lPts, 1800u)
            << "frame " << i << " counters " << vecCounters[i - 1] << " " << vecCounters[i];
    }
}

TEST_F(CChannelEncodeTest, HalvedInputCountsNoPictureAsNeverGot)
{
    // 720p50 in, 25 pictures a second out: the device hands out every other
    // picture the acquisition asks for, on purpose, and those it leaves out
    // are not pictures the acquisition never got. Between two pictures the
    // acquisition took, those taken and those counted as never got together
    // make half of the card's pictures (by the input's own rate they made
    // all of them), whatever the machine let the acquisition take on the
    // way. The card runs on the test's clock two pictures at a time, the
    // test taking them in, so its pictures are counted exactly and each gap
    // between two pictures taken is a whole number of hand-out periods; each
    // end of the stretch is a picture taken while the card stood still.
    const uint64_t STEP_US = 2 * 20000;
    const uint64_t STRETCH_STEPS = 50;
    RIG_OPTIONS options;
    options.bManualClock = true;
    CChannelRig rig;
    ASSERT_TRUE(rig.Open(options));
    CEncodingPipeline *pPipeline = new CEncodingPipeline();
    ASSERT_TRUE(rig.StartEncoder(pPipeline));
    const auto Taken = [pPipeline] { return pPipeline->GetFramesAcquired() + pPipeline->GetFramesMissed(); };
    // Moves the card on until the acquisition takes a picture; a picture
    // left out on purpose ends only the wait's bound.
    const auto StepUntilTaken = [&] {
        const mfxU64 nAcquired = pPipeline->GetFramesAcquired();
        const auto bTaken = [&] { return pPipeline->GetFramesAcquired() != nAcquired; };
        for (int i = 0; i < 50 && !bTaken(); ++i) {
            rig.AdvanceCard(STEP_US);
            WaitFor(bTaken, ScaledForSanitizer(1000));
        }
        return bTaken();
    };
    ASSERT_TRUE(StepUntilTaken()) << "the acquisition takes no picture";
    const uint64_t nCardBefore = rig.GetCard()->GetBlockCount(0);
    const mfxU64 nTakenBefore = Taken();
    for (uint64_t i = 0; i < STRETCH_STEPS; ++i) {
        const mfxU64 nAcquired = pPipeline->GetFramesAcquired();
        rig.AdvanceCard(STEP_US);
        // Pace only: the acquisition may fall behind, and then counts what
        // it never got.
        WaitFor([&] { return pPipeline->GetFramesAcquired() != nAcquired; }, 20);
    }
    ASSERT_TRUE(StepUntilTaken()) << "the acquisition takes no picture";
    const uint64_t nCard = rig.GetCard()->GetBlockCount(0) - nCardBefore;
    const mfxU64 nTaken = Taken() - nTakenBefore;
    rig.StopEncoder();
    ASSERT_GE(nCard, 2 * STRETCH_STEPS);
    // A gap of an odd number of the card's pictures (the acquisition asked
    // for the first of two pictures while the second was on its way) counts
    // half a picture too few or too many.
    EXPECT_NEAR(static_cast<double>(nTaken), nCard / 2.0, nCard / 8.0) << nCard << " pictures of the card";
}

TEST_F(CChannelEncodeTest, ConstantRateHoldsItsTarget)
{
    // On the card's clock, 1080i50 in and 25 pictures a second out, so that
    // every picture reaches the encoder however busy the machine. The rate is
    // that of the stream itself: the bits of 250 frames over the ten seconds
    // their time stamps span.
    RIG_OPTIONS options;
    options.nSignalCode = RES_1080_I_50;
    options.nInputFormat = INPUT_1080I_50_60;
    options.nGopPicSize = 25;
    options.nBitrate = 800;
    options.bManualClock = true;
    const std::vector<RIG_SAMPLE> vecSamples = RunStepped(options, 270, 40000); // the encoder keeps a few
    ASSERT_GE(vecSamples.size(), 251u);
    double dBytes = 0;
    for (size_t i = 1; i <= 250; ++i) {
        dBytes += vecSamples[i].lLength;
    }
    const double dSeconds = static_cast<double>(vecSamples[250].lPts - vecSamples[0].lPts) / 90000;
    EXPECT_DOUBLE_EQ(dSeconds, 10.0) << "a picture missing or repeated";
    ASSERT_GT(dSeconds, 0.0);
    EXPECT_NEAR(dBytes * 8 / dSeconds / 1000, 800, 800 * 0.05);
}

TEST_F(CChannelEncodeTest, QpOffsetOfZeroReachesTheRunningEncoder)
{
    // A quality-driven H.264 channel under statistical multiplexing: the
    // multiplexer's offset lowers the rate, and its return to 0 raises it
    // again. The card runs on the test's clock, so that every picture reaches
    // the encoder and the three measures see the same moving pattern.
    const uint64_t PERIOD_US = 20000; // 720p50 in, every picture out
    const int MAX_PICTURES = 200;     // to a measure's end: the encoder's delay and 40 frames
    RIG_OPTIONS options;
    options.bStatMux = true;
    options.bCBR = false;
    options.nRateControlMethod = MFX_RATECONTROL_LA_ICQ;
    options.nLADepth = 5;
    options.nOutputFormat = OUTPUT_50_60;
    options.nGopPicSize = 25;
    options.bManualClock = true;
    CChannelRig rig;
    ASSERT_TRUE(rig.Open(options));
    ASSERT_TRUE(rig.StartEncoder());
    ASSERT_TRUE(StepUntil(rig, [&rig] { return rig.GetSampleCount() >= 10; }, MAX_PICTURES, PERIOD_US));
    CEncodingPipeline *pPipeline = rig.GetPipeline();
    const mfxSession session = *pPipeline->GetFirstSession();
    const auto QP = [session] {
        unsigned short nQP = 0;
        MFXVideoENCODE_GetQP(session, &nQP);
        return static_cast<int>(nQP);
    };
    const int nBaseQP = QP();
    // Mean frame size of 40 frames encoded well after the encoder took nQP.
    const auto MeanFrameBytes = [&rig, &QP](int nQP) {
        EXPECT_TRUE(StepUntil(rig, [&QP, nQP] { return QP() == nQP; }, MAX_PICTURES, PERIOD_US)) << "QP " << nQP;
        const size_t nFrom = rig.GetSampleCount() + 30; // frames already inside the encoder
        EXPECT_TRUE(StepUntil(rig, [&rig, nFrom] { return rig.GetSampleCount() >= nFrom + 40; }, MAX_PICTURES,
                              PERIOD_US));
        const std::vector<RIG_SAMPLE> vecSamples = rig.GetSamples();
        double dBytes = 0;
        for (size_t i = nFrom; i < nFrom + 40 && i < vecSamples.size(); ++i) {
            dBytes += vecSamples[i].lLength;
        }
        return dBytes / 40;
    };
    const double dBefore = MeanFrameBytes(nBaseQP);
    pPipeline->AdjustGlobalDeltaQP(12, 0);
    const double dRaised = MeanFrameBytes(nBaseQP + 12);
    pPipeline->AdjustGlobalDeltaQP(0, 0);
    const double dBack = MeanFrameBytes(nBaseQP);
    EXPECT_LT(dRaised * 1.5, dBefore); // an offset of 12 shrinks the P frames' data by more than half
    EXPECT_GT(dBack, dRaised * 1.5) << "the offset sticks";
    EXPECT_LT(rig.StopEncoder(), PROMPT_STOP_MS);
}

TEST_F(CChannelEncodeTest, H265RunsAtTheLookAheadDepthsOfItsParameters)
{
    // As the encoder parameter file sets H.265 channels up (3 frames between
    // anchors, asynchronous depth 4, look-ahead method 12), at look-ahead
    // depths around the file's 20: the look-ahead records must last while the
    // encoder holds its own pictures.
    for (int nDepth : {8, 20, 40}) {
        SCOPED_TRACE(testing::Message() << "look-ahead depth " << nDepth);
        RIG_OPTIONS options;
        options.enuCodec = H265;
        options.nRateControlMethod = MFX_RATECONTROL_LA_EXT;
        options.nLADepth = nDepth;
        options.nGopRefDist = 3;
        options.nAsyncDepth = 4;
        options.nTargetUsage = 4;
        options.nGopPicSize = 25;
        options.nOutputFormat = OUTPUT_50_60;
        options.bManualClock = true;
        options.strEsPath = m_strEs;
        const std::vector<RIG_SAMPLE> vecSamples = RunStepped(options, 2 * nDepth + 60, 20000);
        ASSERT_GE(vecSamples.size(), 30u);
        EXPECT_TRUE(IsIdr(vecSamples[0].FrameType));
        std::vector<ULONG> vecPts;
        for (size_t i = 0; i < vecSamples.size(); ++i) {
            vecPts.push_back(vecSamples[i].lPts);
            EXPECT_LE(vecSamples[i].lDts, vecSamples[i].lPts) << i;
            if (i > 0) {
                EXPECT_GE(vecSamples[i].lDts, vecSamples[i - 1].lDts) << i;
            }
        }
        // Every picture once, in order of time; B frames still inside the
        // encoder at the stop leave holes only in the last mini-GOP.
        std::sort(vecPts.begin(), vecPts.end());
        for (size_t i = 1; i + options.nGopRefDist < vecPts.size(); ++i) {
            EXPECT_EQ(vecPts[i] - vecPts[i - 1], 1800u) << "picture " << i;
        }
        EXPECT_EQ(RunCommand("ffmpeg -v error -i " + m_strEs + " -f null -"), "");
    }
}

// The input changes format while the channel runs: the encoder, whose picture
// size was fixed when it started, keeps receiving a picture (the placeholder
// at its size) with every captured one, so the encoded pictures' time stamps
// go on without a hole across the change. The card runs on the test's clock:
// every picture must reach the frame ring, however busy the machine.
TEST_F(CChannelEncodeTest, InputFormatChangeKeepsPicturesComing)
{
    typedef struct {
        const char *pszName;
        unsigned nInputFormat; // the channel's setting
        int nFromCode;
        uint64_t nFromPeriodUs;
        int nToCode;
        uint64_t nToPeriodUs;
    } FORMAT_CHANGE;
    // A 1080i channel's encoder takes 1920x1080 pictures, a 720p input's
    // placeholder is 1280x720.
    const FORMAT_CHANGE aChanges[] = {
        {"no signal to 720p50 on a 1080i channel", INPUT_1080I_50_60, RES_NO_SIGNAL, 40000, RES_720_P_50, 20000},
        // 16667: every step brings the next picture of the card's 60 Hz clock.
        {"no signal to 720p60 on a 1080i channel", INPUT_1080I_50_60, RES_NO_SIGNAL, 40000, RES_720_P_60, 16667},
    };
    const int nPicturesBefore = 10;
    const int nPicturesAfter = 40; // more than the encoder keeps at the stop
    for (const FORMAT_CHANGE &change : aChanges) {
        SCOPED_TRACE(change.pszName);
        RIG_OPTIONS options;
        options.nSignalCode = change.nFromCode;
        options.nInputFormat = change.nInputFormat;
        options.nOutputFormat = OUTPUT_50_60; // one picture a slot for both inputs
        options.bManualClock = true;
        CChannelRig rig;
        ASSERT_TRUE(rig.Open(options));
        ASSERT_TRUE(rig.StartEncoder());
        ASSERT_TRUE(rig.StepPictures(nPicturesBefore, change.nFromPeriodUs));
        rig.GetCard()->GetState().m_anSignalCode[0] = change.nToCode;
        EXPECT_TRUE(rig.StepPictures(nPicturesAfter, change.nToPeriodUs)) << "a picture did not reach the encoder";
        rig.StopEncoder();
        // One frame period between two pictures: the card's period of the
        // input before the change, then that of the input after it.
        const std::vector<RIG_SAMPLE> vecSamples = rig.GetSamples();
        const double dFromStep = change.nFromPeriodUs * 90 / 1000.0;
        const double dToStep = change.nToPeriodUs * 90 / 1000.0;
        size_t nAfter = 0;
        for (size_t i = 1; i < vecSamples.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "sample " << i);
            const double dStep = static_cast<double>(vecSamples[i].lPts - vecSamples[i - 1].lPts);
            EXPECT_NEAR(dStep, nAfter == 0 && std::fabs(dStep - dFromStep) <= 1.5 ? dFromStep : dToStep, 1.5);
            nAfter += std::fabs(dStep - dToStep) <= 1.5 ? 1 : 0;
        }
        EXPECT_GE(nAfter, static_cast<size_t>(nPicturesAfter / 2)) << "too few pictures after the change";
    }
}
