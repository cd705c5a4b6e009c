// What the pipeline shares with the driver's other threads: the encoder's
// statistics read while the encoder thread replaces the encoder after a
// device loss, a pipeline deleted while its acquisition thread is starting,
// and the RTMP ring emptied by a stop while Init creates it. Each case holds
// in any build; the ThreadSanitizer build sees the unsynchronised accesses
// these would otherwise have.
#include "channel_test_support.h"

#include "foundation/loop_list_buffer.h"
#include "platform/mfx/mfx_fault.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

class CChannelThreadsTest : public CChannelTest {
};

// The hand-off buffers, created as Init creates them.
class CHandOffPipeline : public CEncodingPipeline {
public:
    using CEncodingPipeline::InitSaveBuffer;
};

} // namespace

TEST_F(CChannelThreadsTest, StatisticsAreReadWhileTheEncoderIsReplaced)
{
    RIG_OPTIONS options;
    CChannelRig rig;
    ASSERT_TRUE(rig.Open(options));
    ASSERT_TRUE(rig.StartEncoder());
    WaitForSamples(rig, 3, 20000);
    CEncodingPipeline *pPipeline = rig.GetPipeline();

    // The status display and the watchdog read the counts all along.
    std::atomic<bool> bStop(false);
    std::atomic<int> nReads(0);
    std::thread status([&] {
        while (!bStop.load()) {
            pPipeline->GetFrameNum();
            pPipeline->GetBitNums();
            ++nReads;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // Each device loss makes the encoder thread delete the encoder and the
    // session and create new ones.
    for (int nInit = 2; nInit <= 4; ++nInit) {
        const size_t nBefore = rig.GetSampleCount();
        MfxFaultSet("MFXVideoENCODE_EncodeFrameAsync", 1, MFX_ERR_DEVICE_LOST);
        WaitForSamples(rig, nBefore + 3, 20000);
        EXPECT_EQ(rig.GetInitCount(), nInit);
    }
    bStop = true;
    status.join();
    EXPECT_GT(nReads.load(), 0);
    EXPECT_GT(pPipeline->GetFrameNum(), 0u); // the new encoder counts its own frames
    EXPECT_GT(pPipeline->GetBitNums(), 0u);
    EXPECT_LT(rig.StopEncoder(), 200);
    EXPECT_EQ(MfxSessionCount(), 0);
}

TEST_F(CChannelThreadsTest, DeletedWhileTheAcquisitionThreadStarts)
{
    RIG_OPTIONS options;
    CChannelRig rig;
    ASSERT_TRUE(rig.Open(options));
    const int nThreads = CountEntries("/proc/self/task");
    // The acquisition thread reads the surfaces as it starts; a stop right
    // after Init frees them only once it has ended.
    for (int i = 0; i < 5; ++i) {
        CEncodingPipeline *pPipeline = new CEncodingPipeline();
        sInputParams params;
        ASSERT_TRUE(rig.FillParams(&params));
        ASSERT_EQ(pPipeline->Init(&params), MFX_ERR_NONE);
        CDeadline deadline(60);
        delete pPipeline;
    }
    EXPECT_EQ(MfxSessionCount(), 0);
    EXPECT_EQ(CountEntries("/proc/self/task"), nThreads);
}

TEST(CPipelineHandOffTest, StopEmptiesTheRtmpRingWhileInitCreatesIt)
{
    for (int i = 0; i < 50; ++i) {
        CHandOffPipeline pipeline;
        std::atomic<bool> bCreated(false);
        std::thread stop([&] {
            while (!bCreated.load()) {
                pipeline.ClearVideoBuffer();
            }
            pipeline.ClearVideoBuffer();
        });
        EXPECT_EQ(pipeline.InitSaveBuffer(480, 270), 0);
        bCreated = true;
        stop.join();
        CLoopListBuffer *pRing = pipeline.GetRtmpLoopListBuffer();
        ASSERT_NE(pRing, nullptr);
        EXPECT_EQ(pRing->GetSampleCount(), 0);
    }
}
