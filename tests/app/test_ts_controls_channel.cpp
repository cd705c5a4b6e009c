// The window between the multiplex sender and a running channel: channel 1
// of the simulated card encodes through the window's own channel driver on
// the software runtime under statistical multiplexing; the window answers the
// sender's channel query with the channel's real rate and forwards the
// sender's QP offsets to the channel, an offset of 0 included.
#include "process_image_probe.h"

#include "tools/channel_encode/channel_rig.h"

#include <mfxstructures.h>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

// Sizes of the channel's encoded video frames, in order.
class CFrameSizes
{
public:
    static void OnSample(const tagSample *pSample, bool bVideo, void *pUserData)
    {
        if (!bVideo)
            return;
        CFrameSizes *pThis = static_cast<CFrameSizes *>(pUserData);
        std::lock_guard<std::mutex> lock(pThis->m_Mutex);
        pThis->m_vecSizes.push_back(pSample->lSampleLength);
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_vecSizes.size();
    }
    // Mean size of nCount frames from nFrom on; waits for them.
    double Mean(size_t nFrom, size_t nCount)
    {
        EXPECT_TRUE(PumpEvents(30000, [&] { return Count() >= nFrom + nCount; }));
        std::lock_guard<std::mutex> lock(m_Mutex);
        double dBytes = 0;
        for (size_t i = nFrom; i < nFrom + nCount && i < m_vecSizes.size(); ++i)
            dBytes += m_vecSizes[i];
        return dBytes / nCount;
    }

private:
    std::mutex m_Mutex;
    std::vector<ULONG> m_vecSizes;
};

// The channel's datagrams go to the discard port of 127.0.0.1; nothing needs them.
const uint32_t DISCARD_PORT = 9;

} // namespace

TEST(TSControlsChannel, OffsetsReachTheChannelAndZeroEndsThem)
{
    RIG_OPTIONS options;
    options.bStatMux = true;
    options.bCBR = false;
    options.nOutputFormat = OUTPUT_50_60;
    CChannelRig rig;
    ASSERT_TRUE(rig.Open(options));
    ASSERT_TRUE(EditChannelSettings([&](int n, CHANNEL_SETTING_INFO &info) {
        info.enuQuality = MOBILE;
        info.bUdpOrRtpEnable = 1 == n;
        info.bUdpOrRtpAddr = true;
        info.strUdpOrRtpIp = "127.0.0.1";
        info.nUdpOrRtpPort = DISCARD_PORT;
    }));

    CProcessImageProbe window;
    CLentCaptureDevice lent;
    window.IndexChannels();
    COneChannelProcess &channel = window.m_ChannelProcessVec[0];
    // A quality-driven H.264 channel, as the parameter file sets it up for
    // statistical multiplexing.
    ENCODER_PAR_INFO row;
    row.nChannelNum = 1;
    row.nRateControlMethod = MFX_RATECONTROL_LA_ICQ;
    row.bLookAhead = true;
    row.nGopPicSize = 25;
    row.nGopRefDist = 1;
    row.nTargetUsage = 7;
    row.nAsyncDepth = 2;
    row.nNumRefFrame = 1;
    row.nNumSlice = 1;
    channel.SetEncodeParams(row, 0);
    CFrameSizes frames;
    channel.SetSampleHook(CFrameSizes::OnSample, &frames);
    channel.StartEncoder();
    ASSERT_TRUE(channel.IsEncoderEnable());
    ASSERT_TRUE(PumpEvents(30000, [&] { return frames.Count() >= 60; }));

    // The sender's query sees the channel's output and its real rate.
    bool bEnabled = false;
    double dKbps = 0;
    CProcessImage::GetEncoderPar(0, bEnabled, dKbps, &window);
    EXPECT_TRUE(bEnabled);
    EXPECT_GT(dKbps, 0.0);

    // Mean frame size of 50 frames encoded after an offset reached the
    // encoder (the frames already inside it come first).
    const auto MeanAfter = [&](int nDeltaQP) {
        window.ResponseAdjustGlobalDeltaQP(0, nDeltaQP, 0);
        return frames.Mean(frames.Count() + 40, 50);
    };
    const double dBefore = MeanAfter(0);
    const double dRaised = MeanAfter(12);
    const double dBack = MeanAfter(0);
    channel.StopEncoder();
    EXPECT_LT(dRaised * 1.5, dBefore) << "an offset of 12 shrinks the frames";
    EXPECT_GT(dBack, dRaised * 1.5) << "the offset stuck after the regulation let go";
}
