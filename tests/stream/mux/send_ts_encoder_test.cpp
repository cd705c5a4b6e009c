// Statistical multiplexing end to end with the software media runtime: a
// quality-driven H.264 channel of the simulated card, its real-time rate
// reported to the multiplex sender's bit-rate limit thread, the offset it
// asks for forwarded to the channel's encoder as the main window does. Under
// an output rate far below the channel's the offset rises and the channel's
// rate falls. Seven stand-ins report the other channels of a full card.
#include "sanitizer_slowdown.h"
#include "send_ts_test_support.h"

#include "app/global.h"
#include "capture/ts_capture_device.h"
#include "platform/card/card_protocol.h"
#include "tools/channel_encode/channel_rig.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The waits end as soon as the frames or offsets are there; their bound only
// turns a hang into a failure.
const int WAIT_MS = ScaledForSanitizer(30000);

// Channel 0 is the rig's encoder; channels 1..7 stand for the other
// channels of a full card, each at a steady 2 Mbit/s.
const double OTHER_CHANNEL_KBPS = 2000.0;

void GetRigEncoderPar(int nChannelIndex, bool &bEnabled, double &dRealTimeRateKbps, void *pUserData)
{
    CChannelRig *pRig = static_cast<CChannelRig *>(pUserData);
    bEnabled = true;
    dRealTimeRateKbps = 0 == nChannelIndex ? pRig->GetPipeline()->GetRealTimeRateKbps() : OTHER_CHANNEL_KBPS;
}

} // namespace

TEST(SendTSEncoder, ChannelRateFallsWhenTheOffsetRises)
{
    EnsureTestCoreApplication();
    RIG_OPTIONS options;
    options.bStatMux = true;
    options.bCBR = false;
    options.nRateControlMethod = MFX_RATECONTROL_LA_ICQ;
    options.nLADepth = 5;
    options.nOutputFormat = OUTPUT_50_60;
    options.nGopPicSize = 5; // a key frame every 10 pictures
    CChannelRig rig;
    ASSERT_TRUE(rig.Open(options));
    // Channel 1 with its UDP output on: a program of the multiplex.
    ASSERT_TRUE(SetSendTSPrograms({1}));
    ASSERT_TRUE(rig.StartEncoder());
    ASSERT_TRUE(PumpUntil([&] { return rig.GetSampleCount() >= 10; }, WAIT_MS));

    // The card's ASI output and the sender, as the main window sets them up.
    CTSCaptureDevice tsDevice;
    ASSERT_TRUE(tsDevice.InitDevice(CARD_TS_NODE));
    ASSERT_TRUE(tsDevice.StartCapture());
    g_pTSCaptureDevice = &tsDevice;
    std::vector<int> vecOffsets;
    {
        CSendTS sendTS;
        sendTS.IsStatMux(true);
        sendTS.SetGetEncoderParCallBack(GetRigEncoderPar, &rig);
        QObject window;
        QObject::connect(&sendTS, &CSendTS::emitAdjustGlobalDeltaQP, &window,
                         [&](int nChannel, int nDeltaQP, int nAdjustMinQPDelta) {
                             if (0 != nChannel)
                                 return;
                             rig.GetPipeline()->AdjustGlobalDeltaQP(nDeltaQP, nAdjustMinQPDelta);
                             vecOffsets.push_back(nDeltaQP);
                         });
        // Mean frame size of 100 frames (ten key frames) encoded after the
        // offsets of the output rate have reached the encoder.
        const auto MeanFrameBytes = [&](const char *pszRate) {
            EXPECT_TRUE(SetSendTSRate(USER_SETTING, pszRate));
            EXPECT_TRUE(sendTS.StartSendTSThread()) << pszRate;
            vecOffsets.clear();
            EXPECT_TRUE(PumpUntil([&] { return vecOffsets.size() >= 20; }, WAIT_MS));
            const size_t nFrom = rig.GetSampleCount() + 30; // frames already inside the encoder
            EXPECT_TRUE(PumpUntil([&] { return rig.GetSampleCount() >= nFrom + 100; }, WAIT_MS));
            sendTS.DestorySendTSThread();
            // The card plays out the ring at this rate before the next start.
            PumpEvents(300);
            tsDevice.GetTSPoint();
            const std::vector<RIG_SAMPLE> vecSamples = rig.GetSamples();
            double dBytes = 0;
            for (size_t i = nFrom; i < nFrom + 100 && i < vecSamples.size(); ++i)
                dBytes += vecSamples[i].lLength;
            return dBytes / 100;
        };
        // An output far above the channels: offset 0, asked for all the same.
        const double dFree = MeanFrameBytes("40");
        ASSERT_FALSE(vecOffsets.empty());
        EXPECT_EQ(*std::max_element(vecOffsets.begin(), vecOffsets.end()), 0);
        // Close to the smallest output the card carries with one program: the
        // channels' rate is many times the output's.
        const double dLimited = MeanFrameBytes("0.16");
        ASSERT_FALSE(vecOffsets.empty());
        EXPECT_GE(vecOffsets.back(), 15);
        EXPECT_LT(dLimited * 2, dFree) << "offset " << vecOffsets.back();
        // The encoders stop before the sender and its pools go.
        rig.StopEncoder();
    }
    g_pTSCaptureDevice = nullptr;
}
