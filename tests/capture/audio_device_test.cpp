// An audio device against the simulated card: the first hand-out primes, each
// new block is handed out once, the stamps run at 48 kHz, and the block is the
// channel's own tone.
#include "capture_test_support.h"

#include "app/global.h"
#include "capture/audio_capture_device.h"
#include "capture/video_capture_device.h"
#include "platform/card/sim_pattern.h"

#include <cstring>
#include <memory>
#include <thread>

namespace {

// Capture steps on the test's clock until nSteps delivered a block.
bool StepAudio(CSimCard *pCard, CAudioCaptureDevice *pDevice, int nSteps)
{
    for (int i = 0; i < 5000 && nSteps > 0; ++i) {
        if (pDevice->GetFrame()) {
            --nSteps;
        } else {
            pCard->AdvanceClock(1000);
        }
    }
    return nSteps == 0;
}

} // namespace

class CAudioDeviceTest : public CCaptureTest {
protected:
    // Audio 5 capturing on the test's clock; the interrupts are still off.
    void Open()
    {
        UseManualClock();
        m_pControl.reset(new CVideoCaptureDevice());
        m_pDevice.reset(new CAudioCaptureDevice());
        ASSERT_TRUE(m_pControl->InitDevice(0));
        ASSERT_TRUE(m_pDevice->InitDevice(5));
        ASSERT_TRUE(m_pDevice->StartCapture());
    }
    // The devices close before the card goes.
    void TearDown() override
    {
        m_pDevice.reset();
        m_pControl.reset();
        CCaptureTest::TearDown();
    }

    std::unique_ptr<CVideoCaptureDevice> m_pControl;
    std::unique_ptr<CAudioCaptureDevice> m_pDevice;
};

TEST_F(CAudioDeviceTest, BlocksAreHandedOutOnceWithTheirTone)
{
    Open();
    void *pFrame = nullptr;
    ULONG lLength = 0;
    mfxU64 lTimeStamp = 0;
    EXPECT_FALSE(m_pDevice->GetAudioFrame(&pFrame, &lLength, &lTimeStamp)); // nothing yet
    ASSERT_TRUE(m_pControl->StartMSI());
    ASSERT_TRUE(StepAudio(m_pCard, m_pDevice.get(), 3));
    EXPECT_FALSE(m_pDevice->GetAudioFrame(&pFrame, &lLength, &lTimeStamp)); // primes
    mfxU64 lPrimed = lTimeStamp;
    EXPECT_NE(lPrimed, 0u);
    EXPECT_FALSE(m_pDevice->GetAudioFrame(&pFrame, &lLength, &lTimeStamp)); // the same block
    ASSERT_TRUE(StepAudio(m_pCard, m_pDevice.get(), 1));
    ASSERT_TRUE(m_pDevice->GetAudioFrame(&pFrame, &lLength, &lTimeStamp));
    EXPECT_EQ(lLength, 4096u);
    EXPECT_NEAR(static_cast<double>(lTimeStamp - lPrimed), 1024 * 1e6 / 48000, 1.0);
    EXPECT_FALSE(m_pDevice->GetAudioFrame(&pFrame, &lLength, &lTimeStamp));

    // The block is channel 6's tone, continuing from the blocks before it:
    // block n starts at sample n x 1024 of the stream.
    const int16_t *pPCM = static_cast<const int16_t *>(pFrame);
    bool bFound = false;
    for (uint64_t nBlock = 0; nBlock < 16 && !bFound; ++nBlock) {
        int16_t anExpected[2048];
        WriteSimToneBlock(anExpected, 5, nBlock * 1024, 1024);
        bFound = std::memcmp(anExpected, pPCM, sizeof(anExpected)) == 0;
    }
    EXPECT_TRUE(bFound);

    // A slow reader skips blocks and gets the newest.
    ASSERT_TRUE(StepAudio(m_pCard, m_pDevice.get(), 3));
    mfxU64 lBefore = lTimeStamp;
    ASSERT_TRUE(m_pDevice->GetAudioFrame(&pFrame, &lLength, &lTimeStamp));
    EXPECT_NEAR(static_cast<double>(lTimeStamp - lBefore), 3 * 1024 * 1e6 / 48000, 1.0);
}

// The channel's audio thread waits on the device's signal: every block taken
// in ends its wait, and the block is there to be handed out.
TEST_F(CAudioDeviceTest, EachBlockTakenInWakesTheWaitingReader)
{
    Open();
    ASSERT_TRUE(m_pControl->StartMSI());
    ASSERT_TRUE(StepAudio(m_pCard, m_pDevice.get(), 2));
    void *pFrame = nullptr;
    ULONG lLength = 0;
    mfxU64 lTimeStamp = 0;
    EXPECT_FALSE(m_pDevice->GetAudioFrame(&pFrame, &lLength, &lTimeStamp)); // primes
    for (int i = 0; i < 3; ++i) {
        const uint64_t nSeen = m_pDevice->GetFrameSignal()->Count();
        EXPECT_FALSE(m_pDevice->GetFrameSignal()->WaitChange(nSeen, 1000)) << "no block, no wake-up";
        std::thread reader([&] {
            EXPECT_TRUE(m_pDevice->GetFrameSignal()->WaitChange(nSeen, 2000000));
            EXPECT_TRUE(m_pDevice->GetAudioFrame(&pFrame, &lLength, &lTimeStamp));
        });
        ASSERT_TRUE(StepAudio(m_pCard, m_pDevice.get(), 1));
        reader.join();
    }
}
