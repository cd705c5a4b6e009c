// One channel of the simulated card through the pipeline under faults:
// injected device losses and GPU hangs recover with an IDR frame, the first
// frame out after the recovery, and leave one session and one acquisition
// thread, stopping is prompt during long waits, an acquisition thread that cannot be created fails Init, a pipeline
// deleted without Quit does not hang, and an encoder that always wants a
// larger buffer makes the frame fail once the buffer reached its bound.
#include "channel_test_support.h"

#include "platform/card/sim_card.h"
#include "platform/mfx/mfx_fault.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// From sample nFrom on, the first IDR frame is the picture stamped nPts, and
// every frame after it is a later picture (no B frames).
void CheckFirstIdrFrom(const std::vector<RIG_SAMPLE> &vecSamples, size_t nFrom, long long nPts)
{
    auto itIdr = std::find_if(vecSamples.begin() + static_cast<std::ptrdiff_t>(std::min(nFrom, vecSamples.size())),
                              vecSamples.end(), [](const RIG_SAMPLE &sample) { return IsIdr(sample.FrameType); });
    ASSERT_TRUE(itIdr != vecSamples.end()) << "no IDR frame";
    EXPECT_EQ(itIdr->lPts, static_cast<ULONG>(nPts));
    for (auto it = itIdr + 1; it != vecSamples.end(); ++it) {
        EXPECT_GT(it->lPts, itIdr->lPts) << "an earlier picture after the IDR frame";
    }
}

// The first frame the encoder gives out after the fault is the IDR frame of
// the first picture it was given after it: nothing it held from before the
// fault comes out any more, as on the hardware.
void CheckFirstFrameAfterIsIdr(const std::vector<TRACE_CALL> &vecCalls, const char *pszFunction, int nSts,
                               long long nPts)
{
    unsigned nFrameType = 0;
    EXPECT_EQ(FirstFrameAfter(vecCalls, pszFunction, nSts, &nFrameType), nPts);
    EXPECT_TRUE(IsIdr(static_cast<WORD>(nFrameType))) << "frame type " << nFrameType;
}

class CChannelFaultTest : public CChannelTest {
};

// A pipeline whose frame-acquisition thread cannot be created.
class CPipelineWithoutThreads : public CEncodingPipeline {
protected:
    bool StartMontageFrameThread() override { return false; }
};

} // namespace

TEST_F(CChannelFaultTest, DeviceLossAndGpuHangRecoverWithAnIdr)
{
    // What is checked is the order of the encoder's calls and frames; the
    // waits for frames only bound a hang, and a loaded machine (or the
    // sanitizer) may take its time: with a busy loop on every CPU beside the
    // other tests, H.265 gave fewer than 60 pictures in 20 s.
    const int SAMPLE_WAIT_MS = ScaledForSanitizer(60000);
    for (CODEC_ID enuCodec : {H264, H265}) {
        SCOPED_TRACE(testing::Message() << "codec " << enuCodec);
        RIG_OPTIONS options;
        options.enuCodec = enuCodec;
        options.nRateControlMethod = enuCodec == H265 ? 12 : 1;
        options.nGopPicSize = 100; // no key frame of its own this soon
        options.nOutputFormat = OUTPUT_50_60;
        CChannelRig rig;
        ASSERT_TRUE(rig.Open(options));
        ASSERT_TRUE(rig.StartEncoder());
        ASSERT_TRUE(WaitForSamples(rig, 10, SAMPLE_WAIT_MS));
        const int nThreads = CountEntries("/proc/self/task");
        EXPECT_EQ(MfxSessionCount(), 1);
        MfxTraceSetFile(m_strTrace.c_str());

        // GPU hang: the task pool recovers inside the loop, and the IDR request
        // reaches the control the encoder gets with the next picture (on H.265
        // the look-ahead's): that picture comes out as an IDR frame. Frames the
        // encoder held from before the hang may come out ahead of it.
        size_t nBefore = rig.GetSampleCount();
        MfxFaultSet("MFXVideoCORE_SyncOperation", 1, MFX_ERR_GPU_HANG);
        ASSERT_TRUE(WaitForSamples(rig, nBefore + 60, SAMPLE_WAIT_MS)) << "no frames after the hang";
        unsigned nCtrl = 0;
        const std::vector<TRACE_CALL> vecHangCalls = ReadTrace(m_strTrace);
        const long long nHangPts =
            FirstPictureAfter(vecHangCalls, "MFXVideoCORE_SyncOperation", MFX_ERR_GPU_HANG, &nCtrl);
        ASSERT_GE(nHangPts, 0) << "no picture after the hang";
        EXPECT_EQ(nCtrl, static_cast<unsigned>(MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF | MFX_FRAMETYPE_IDR));
        CheckFirstIdrFrom(rig.GetSamples(), nBefore, nHangPts);
        CheckFirstFrameAfterIsIdr(vecHangCalls, "MFXVideoCORE_SyncOperation", MFX_ERR_GPU_HANG, nHangPts);
        EXPECT_EQ(rig.GetInitCount(), 1);
        EXPECT_EQ(MfxSessionCount(), 1);

        // Device loss: the encoder thread resets and initialises the same
        // pipeline; the new encoder starts with an IDR frame. One session,
        // one acquisition thread afterwards.
        MfxTraceSetFile(nullptr);
        std::remove(m_strTrace.c_str());
        MfxTraceSetFile(m_strTrace.c_str());
        nBefore = rig.GetSampleCount();
        MfxFaultSet("MFXVideoENCODE_EncodeFrameAsync", 1, MFX_ERR_DEVICE_LOST);
        ASSERT_TRUE(WaitForSamples(rig, nBefore + 10, SAMPLE_WAIT_MS)) << "no frames after the reset";
        EXPECT_EQ(rig.GetInitCount(), 2);
        EXPECT_EQ(rig.GetLastRunStatus(), MFX_ERR_DEVICE_LOST);
        const std::vector<TRACE_CALL> vecLossCalls = ReadTrace(m_strTrace);
        const long long nLossPts =
            FirstPictureAfter(vecLossCalls, "MFXVideoENCODE_EncodeFrameAsync", MFX_ERR_DEVICE_LOST, &nCtrl);
        ASSERT_GE(nLossPts, 0) << "no picture after the reset";
        CheckFirstIdrFrom(rig.GetSamples(), nBefore, nLossPts);
        CheckFirstFrameAfterIsIdr(vecLossCalls, "MFXVideoENCODE_EncodeFrameAsync", MFX_ERR_DEVICE_LOST, nLossPts);
        EXPECT_EQ(MfxSessionCount(), 1);
        EXPECT_EQ(CountEntries("/proc/self/task"), nThreads); // still one acquisition thread
        MfxTraceSetFile(nullptr);
        EXPECT_LT(rig.StopEncoder(), PROMPT_STOP_MS);
        EXPECT_EQ(MfxSessionCount(), 0);
    }
}

TEST_F(CChannelFaultTest, StopIsPromptDuringLongWaits)
{
    RIG_OPTIONS options;
    CChannelRig rig;
    ASSERT_TRUE(rig.Open(options));
    ASSERT_TRUE(rig.StartEncoder());
    WaitForSamples(rig, 5, 20000);
    // The processing component answers "busy" until the rules are cleared.
    MfxFaultSetFrom("MFXVideoVPP_RunFrameVPPAsync", 1, MFX_WRN_DEVICE_BUSY);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const size_t nStalled = rig.GetSampleCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LE(rig.GetSampleCount(), nStalled + 4); // only frames already in flight
    EXPECT_LT(rig.StopEncoder(), PROMPT_STOP_MS);
}

TEST_F(CChannelFaultTest, InitFailsWithoutItsAcquisitionThread)
{
    RIG_OPTIONS options;
    CChannelRig rig;
    ASSERT_TRUE(rig.Open(options));
    const int nThreads = CountEntries("/proc/self/task");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(rig.StartEncoder(new CPipelineWithoutThreads()));
    const std::string strErrors = testing::internal::GetCapturedStderr();
    EXPECT_NE(strErrors.find("[ERROR], sts=MFX_ERR_MEMORY_ALLOC(-4), Init, Create MontageFrameThread failed"),
              std::string::npos)
        << strErrors;
    EXPECT_TRUE(rig.IsEncoderDone());
    EXPECT_EQ(rig.GetPipeline()->GetFramesAcquired(), 0u);
    {
        CDeadline deadline(60);
        rig.StopEncoder(false); // no thread of its own to join
    }
    EXPECT_EQ(MfxSessionCount(), 0);
    EXPECT_EQ(CountEntries("/proc/self/task"), nThreads);
    // The channel's next start works.
    ASSERT_TRUE(rig.StartEncoder());
    WaitForSamples(rig, 3, 20000);
    EXPECT_GE(rig.GetSampleCount(), 3u);
}

TEST_F(CChannelFaultTest, CloseWithoutQuitDoesNotHang)
{
    RIG_OPTIONS options;
    CChannelRig rig;
    ASSERT_TRUE(rig.Open(options));
    const int nThreads = CountEntries("/proc/self/task");

    // Initialised, never run: the acquisition thread fills the ring.
    CEncodingPipeline *pPipeline = new CEncodingPipeline();
    sInputParams params;
    ASSERT_TRUE(rig.FillParams(&params));
    ASSERT_EQ(pPipeline->Init(&params), MFX_ERR_NONE);
    EXPECT_TRUE(WaitFor([pPipeline] { return pPipeline->GetFramesAcquired() >= 3; }, 20000));
    {
        CDeadline deadline(60);
        delete pPipeline;
    }
    EXPECT_EQ(CountEntries("/proc/self/task"), nThreads);

    // Run ended on its own (a failure that is not a device loss): the driver
    // deletes the pipeline later, without Quit.
    ASSERT_TRUE(rig.StartEncoder());
    WaitForSamples(rig, 2, 20000);
    MfxFaultSet("MFXVideoENCODE_EncodeFrameAsync", 1, MFX_ERR_UNDEFINED_BEHAVIOR);
    ASSERT_TRUE(WaitFor([&rig] { return rig.IsEncoderDone(); }, 20000));
    EXPECT_EQ(rig.GetLastRunStatus(), MFX_ERR_UNDEFINED_BEHAVIOR);
    {
        CDeadline deadline(60);
        rig.StopEncoder(false);
    }
    EXPECT_EQ(MfxSessionCount(), 0);
    EXPECT_EQ(CountEntries("/proc/self/task"), nThreads);
}

TEST_F(CChannelFaultTest, BufferGrowsToItsBoundThenTheFrameFails)
{
    // An encoder that asks for more room on every attempt: the task's buffer
    // doubles up to its bound, then the encode loop gives up with the status.
    RIG_OPTIONS options;
    CChannelRig rig;
    ASSERT_TRUE(rig.Open(options));
    ASSERT_TRUE(rig.StartEncoder());
    WaitForSamples(rig, 3, 20000);
    MfxTraceSetFile(m_strTrace.c_str());
    testing::internal::CaptureStderr();
    MfxFaultSetFrom("MFXVideoENCODE_EncodeFrameAsync", 1, MFX_ERR_NOT_ENOUGH_BUFFER);
    const bool bEnded = WaitFor([&rig] { return rig.IsEncoderDone(); }, 20000);
    const std::string strErrors = testing::internal::GetCapturedStderr();
    MfxFaultClear();
    MfxTraceSetFile(nullptr);
    ASSERT_TRUE(bEnded) << "the encode loop keeps asking";
    EXPECT_EQ(rig.GetLastRunStatus(), MFX_ERR_NOT_ENOUGH_BUFFER);
    EXPECT_EQ(rig.GetInitCount(), 1);
    EXPECT_NE(strErrors.find("AllocateSufficientBuffer failed"), std::string::npos) << strErrors;
    std::vector<unsigned long long> vecSizes;
    for (const TRACE_CALL &call : ReadTrace(m_strTrace)) {
        if (call.strFunction == "MFXVideoENCODE_EncodeFrameAsync" && call.nSts == MFX_ERR_NOT_ENOUGH_BUFFER) {
            vecSizes.push_back(call.nBsMax);
        }
    }
    ASSERT_GE(vecSizes.size(), 2u);
    EXPECT_LE(vecSizes.size(), 16u);
    for (size_t i = 1; i < vecSizes.size(); ++i) {
        EXPECT_EQ(vecSizes[i], std::min<unsigned long long>(vecSizes[i - 1] * 2, MAX_TASK_BITSTREAM_BYTES)) << i;
    }
    EXPECT_EQ(vecSizes.back(), MAX_TASK_BITSTREAM_BYTES);
    EXPECT_LT(rig.StopEncoder(), PROMPT_STOP_MS);
}

// An encoder that stays busy past the lag bound lets the picture it holds go
// instead of sending it late: the picture taken in as the encoder turned busy
// is given up once the card's clock has moved 400 ms on.
TEST_F(CChannelFaultTest, PictureHeldByABusyEncoderIsLetGoOnceTooLate)
{
    const uint64_t PERIOD_US = 20000; // 720p50 in, every picture out
    RIG_OPTIONS options;
    options.nOutputFormat = OUTPUT_50_60;
    options.bManualClock = true;
    CChannelRig rig;
    ASSERT_TRUE(rig.Open(options));
    ASSERT_TRUE(rig.StartEncoder());
    ASSERT_TRUE(rig.StepPictures(10, PERIOD_US));
    CEncodingPipeline *pPipeline = rig.GetPipeline();
    // Every picture taken out of the ring, so the step below finds the
    // encoder no more than one picture behind whichever picture it holds.
    ASSERT_TRUE(WaitFor([&] { return pPipeline->GetFramesRead() == pPipeline->GetFramesAcquired(); }, 20000));
    const mfxU64 nLateBefore = pPipeline->GetFramesLate();
    MfxTraceSetFile(m_strTrace.c_str());
    MfxFaultSetFrom("MFXVideoENCODE_EncodeFrameAsync", 1, MFX_WRN_DEVICE_BUSY);
    // The last picture, or the next one if that one had already gone in, is
    // held while the encoder is busy.
    ASSERT_TRUE(rig.StepPictures(1, PERIOD_US));
    const bool bHeld = WaitFor(
        [this] {
            for (const TRACE_CALL &call : ReadTrace(m_strTrace)) {
                if (call.strFunction == "MFXVideoENCODE_EncodeFrameAsync" && call.nSts == MFX_WRN_DEVICE_BUSY) {
                    return true;
                }
            }
            return false;
        },
        20000);
    ASSERT_TRUE(bHeld) << "the encoder was never asked while busy";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(pPipeline->GetFramesLate(), nLateBefore) << "let go while still in time";
    rig.GetCard()->AdvanceClock(400000);
    const bool bLetGo = WaitFor([&] { return pPipeline->GetFramesLate() > nLateBefore; }, 5000);
    const mfxU64 nLate = pPipeline->GetFramesLate();
    MfxFaultClear();
    MfxTraceSetFile(nullptr);
    rig.StopEncoder();
    EXPECT_TRUE(bLetGo) << "the busy encoder kept its picture: " << nLate - nLateBefore << " let go";
}
