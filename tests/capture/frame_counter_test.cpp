// The simulated pattern's frame counter read back from the pictures the
// video device hands out: the first dequeue after start publishes nothing, the
// buffer before the one dequeued is the newest picture (stamped with the
// dequeued buffer's time), and a slow consumer gets the newest picture.
#include "capture_test_support.h"

#include "app/global.h"
#include "capture/capture_rules.h"
#include "capture/video_capture_device.h"
#include "platform/card/sim_pattern.h"

namespace {

class CFrameCounterTest : public CCaptureTest {
protected:
    void SetUp() override
    {
        CCaptureTest::SetUp();
        m_pCard->GetState().m_anSignalCode[2] = 7; // 720p50: 20 ms apart
        WriteChannelSettings(1, 1);
        HoldSettingsStores();
        m_pCard->SetManualClock(1000000000); // the card runs as far as the test advances it
        m_pDevice = new CVideoCaptureDevice();
        g_pVideoCaptureDeviceVec[2] = m_pDevice;
        m_pControl = new CVideoCaptureDevice();
        g_pVideoCaptureDeviceVec[0] = m_pControl;
        ASSERT_TRUE(m_pControl->InitDevice(0));
        ASSERT_TRUE(m_pDevice->InitDevice(2));
        ASSERT_TRUE(m_pDevice->StartCapture());
    }

    // Lets nPictures more pictures arrive, each taken by one capture step.
    bool Step(int nPictures)
    {
        for (int i = 0; i < nPictures; ++i) {
            m_pCard->AdvanceClock(20000);
            if (!m_pDevice->GetFrame() || m_pDevice->GetFrame()) {
                return false; // exactly one buffer per picture period
            }
        }
        return true;
    }

    // Hands the newest picture out and reads its stamp.
    bool TakePicture(uint32_t *pnFrame, mfxU64 *plTimeStamp)
    {
        void *pFrame = nullptr;
        ULONG lLength = 0;
        if (!m_pDevice->GetVideoFrame(&pFrame, &lLength, plTimeStamp)) {
            return false;
        }
        int nChannel = -1;
        bool bRead = ReadSimPatternStamp(static_cast<const uint8_t *>(pFrame), 1280, 720, 1280, &nChannel, pnFrame);
        EXPECT_TRUE(bRead);
        EXPECT_EQ(nChannel, 2);
        return bRead;
    }

    CVideoCaptureDevice *m_pDevice = nullptr;
    CVideoCaptureDevice *m_pControl = nullptr;
};

} // namespace

TEST_F(CFrameCounterTest, NewestSlotAndFirstDequeueRules)
{
    ASSERT_TRUE(m_pControl->StartMSI());
    // First dequeue (picture 0 in buffer 0): only given back.
    ASSERT_TRUE(Step(1));
    EXPECT_EQ(m_pDevice->GetCaptureRes(), INVALID_RES);
    void *pFrame = nullptr;
    ULONG lLength = 0;
    mfxU64 lTimeStamp = 0;
    // Before the first picture: the unmatched placeholder of slot 29, stamped 500, once.
    ASSERT_TRUE(m_pDevice->GetVideoFrame(&pFrame, &lLength, &lTimeStamp));
    EXPECT_EQ(pFrame, g_pUnmatchedSignal1280);
    EXPECT_EQ(lTimeStamp, 500u);
    EXPECT_FALSE(m_pDevice->GetVideoFrame(&pFrame, &lLength, &lTimeStamp));

    // Second dequeue (buffer 1): slot 0 with picture 0 becomes the newest.
    ASSERT_TRUE(Step(1));
    EXPECT_EQ(m_pDevice->GetCaptureRes(), RES_720_P_50);
    uint32_t nFrame = 99;
    mfxU64 lFirstTime = 0;
    ASSERT_TRUE(TakePicture(&nFrame, &lFirstTime));
    EXPECT_EQ(nFrame, 0u);

    // Each further step: the picture one before the dequeued one, stamped with
    // the dequeued buffer's time.
    uint32_t nPrevious = nFrame;
    mfxU64 lPreviousTime = lFirstTime;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(Step(1));
        mfxU64 lTime = 0;
        ASSERT_TRUE(TakePicture(&nFrame, &lTime));
        EXPECT_EQ(nFrame, nPrevious + 1);
        EXPECT_EQ(lTime - lPreviousTime, 20000u);
        nPrevious = nFrame;
        lPreviousTime = lTime;
    }

    // A slow consumer: four more pictures arrive before it asks; it gets the newest.
    ASSERT_TRUE(Step(4));
    mfxU64 lTime = 0;
    ASSERT_TRUE(TakePicture(&nFrame, &lTime));
    EXPECT_EQ(nFrame, nPrevious + 4);
    EXPECT_EQ(lTime - lPreviousTime, 4 * 20000u);
    EXPECT_EQ(lTime, m_pDevice->GetCurVideoTimeStampUs());
}

TEST_F(CFrameCounterTest, AfterAStallThePicturesComeInCaptureOrder)
{
    ASSERT_TRUE(m_pControl->StartMSI());
    ASSERT_TRUE(Step(2));
    // The poller stalls for 40 picture periods. Buffers 0 and 1 (the newest
    // picture and the one last dequeued) are held back, so the driver fills
    // its 28 queued buffers in turn (pictures 2 to 29 into buffers 2 to 29)
    // and loses pictures 30 to 41. Draining from buffer 2, the newest-slot
    // rule finds picture 1, still intact, then pictures 2 to 28 in order.
    m_pCard->AdvanceClock(40 * 20000);
    int nSteps = 0;
    uint32_t nFrame = 0;
    mfxU64 lTimeStamp = 0;
    while (m_pDevice->GetFrame()) {
        ++nSteps;
        ASSERT_TRUE(TakePicture(&nFrame, &lTimeStamp));
        EXPECT_EQ(nFrame, static_cast<uint32_t>(nSteps));
    }
    EXPECT_EQ(nSteps, 28);
    EXPECT_EQ(m_pCard->GetDroppedBlocks(2), 12u);
    // Picture 42 lands in buffer 0, the first given back, after the gap: the
    // slot before it holds picture 29.
    ASSERT_TRUE(Step(1));
    ASSERT_TRUE(TakePicture(&nFrame, &lTimeStamp));
    EXPECT_EQ(nFrame, 29u);
}

TEST_F(CFrameCounterTest, PreviewShowsTheNewestPicture)
{
    ASSERT_TRUE(m_pControl->StartMSI());
    ASSERT_TRUE(Step(7)); // pictures 0..6 dequeued, picture 5 is the newest
    void *pFrame = nullptr;
    ULONG lLength = 0;
    INPUT_VIDEO_FORMAT enuFormat = INVALID_INPUT;
    ASSERT_TRUE(m_pDevice->GetVppFrame(&pFrame, &lLength, &enuFormat));
    int nChannel = -1;
    uint32_t nFrame = 0;
    ASSERT_TRUE(ReadSimPatternStamp(static_cast<const uint8_t *>(pFrame), 1280, 720, 1280, &nChannel, &nFrame));
    EXPECT_EQ(nFrame, 5u);
    EXPECT_EQ(enuFormat, INPUT_720P_50_60);
}
