// An audio device against the simulated card: the first hand-out primes, each
// new block is handed out once, the stamps run at 48 kHz, the block is the
// channel's own tone, and it stays intact while the encoder reads it.
#include "capture_test_support.h"

#include "app/global.h"
#include "capture/audio_capture_device.h"
#include "capture/video_capture_device.h"
#include "platform/card/sim_pattern.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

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
    // Audio device nDevice streaming on the test's clock; the card's
    // interrupts (video 0's control) still off.
    void Start(int nDevice)
    {
        UseManualClock();
        m_pControl.reset(new CVideoCaptureDevice());
        m_pDevice.reset(new CAudioCaptureDevice());
        ASSERT_TRUE(m_pControl->InitDevice(0));
        ASSERT_TRUE(m_pDevice->InitDevice(nDevice));
        ASSERT_TRUE(m_pDevice->StartCapture());
    }
    // The devices go before the card does.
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
    Start(5);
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

// The encoder reads a block straight out of the card's buffer: however far it
// falls behind, the card does not write that buffer until the encoder is done.
TEST_F(CAudioDeviceTest, BlockBeingReadIsNotOverwritten)
{
    Start(2);
    CVideoCaptureDevice &control = *m_pControl;
    CAudioCaptureDevice &device = *m_pDevice;
    ASSERT_TRUE(control.StartMSI());
    void *pFrame = nullptr;
    ULONG lLength = 0;
    mfxU64 lTimeStamp = 0;
    ASSERT_TRUE(StepAudio(m_pCard, &device, 3));
    EXPECT_FALSE(device.GetAudioFrame(&pFrame, &lLength, &lTimeStamp)); // primes
    ASSERT_TRUE(StepAudio(m_pCard, &device, 1));
    ASSERT_TRUE(device.GetAudioFrame(&pFrame, &lLength, &lTimeStamp));
    // The tone repeats every few blocks: the block is marked so that any
    // write of the card shows.
    BYTE *pBlock = static_cast<BYTE *>(pFrame);
    std::fill(pBlock, pBlock + lLength, BYTE(0x5A));
    const std::vector<BYTE> vecHandedOut(pBlock, pBlock + lLength);

    // A ring and a half of blocks (21.3 ms each) while the encoder reads.
    for (int nMs = 0; nMs < 1000; ++nMs) {
        m_pCard->AdvanceClock(1000);
        device.GetFrame();
    }
    EXPECT_TRUE(std::equal(vecHandedOut.begin(), vecHandedOut.end(), pBlock))
        << "the card wrote into the block the encoder was reading";

    device.ReleaseAudioFrame();
    // Read: the ring runs on in full.
    ASSERT_TRUE(StepAudio(m_pCard, &device, 2 * CARD_CAPTURE_BUFFER_NUM));
    mfxU64 lLater = 0;
    ASSERT_TRUE(device.GetAudioFrame(&pFrame, &lLength, &lLater));
    EXPECT_GT(lLater, lTimeStamp);
}

// The channel's audio thread waits on the device's signal: every block taken
// in ends its wait, and the block is there to be handed out.
TEST_F(CAudioDeviceTest, EachBlockTakenInWakesTheWaitingReader)
{
    Start(5);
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
