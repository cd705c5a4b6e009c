// An audio device against the simulated card: the first hand-out primes, each
// block is handed out once and in order, the stamps run at 48 kHz, the block
// is the channel's own tone, and it stays intact while the encoder reads it.
#include "capture_test_support.h"

#include "app/global.h"
#include "capture/audio_capture_device.h"
#include "capture/video_capture_device.h"
#include "platform/card/sim_pattern.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <ostream>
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
    // Started, the interrupts on, nSteps capture steps taken (the first
    // only gives its buffer back), and the first hand-out, which primes.
    void StartPrimed(int nDevice, int nSteps, mfxU64 *plPrimed)
    {
        Start(nDevice);
        ASSERT_TRUE(m_pControl->StartMSI());
        ASSERT_TRUE(StepAudio(m_pCard, m_pDevice.get(), nSteps));
        void *pFrame = nullptr;
        ULONG lLength = 0;
        EXPECT_FALSE(m_pDevice->GetAudioFrame(&pFrame, &lLength, plPrimed));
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

    // A slow reader gets the next block, not the newest.
    ASSERT_TRUE(StepAudio(m_pCard, m_pDevice.get(), 3));
    mfxU64 lBefore = lTimeStamp;
    ASSERT_TRUE(m_pDevice->GetAudioFrame(&pFrame, &lLength, &lTimeStamp));
    EXPECT_NEAR(static_cast<double>(lTimeStamp - lBefore), 1024 * 1e6 / 48000, 1.0);
}

namespace {

const double BLOCK_US = 1024 * 1e6 / 48000;

// The number n of the channel's tone block (starting at sample n x 1024 of
// its stream) that the block is, among the first nBlocks; -1 when none
// matches. The tone repeats every three blocks.
int64_t ToneBlockNumber(const void *pBlock, int nChannel, int64_t nBlocks)
{
    for (int64_t n = 0; n < nBlocks; ++n) {
        int16_t anExpected[2048];
        WriteSimToneBlock(anExpected, nChannel, static_cast<uint64_t>(n) * 1024, 1024);
        if (std::memcmp(anExpected, pBlock, sizeof(anExpected)) == 0) {
            return n;
        }
    }
    return -1;
}

typedef struct tagHandedBlock {
    mfxU64 lTimeStamp;
    std::vector<int16_t> vecPCM;
} HANDED_BLOCK;

// Blocks captured between hand-outs: after each round of captures the
// encoder takes every block it is given.
typedef struct tagInterleaveCase {
    const char *pszName;
    std::vector<int> vecRounds; // blocks captured before each round of hand-outs
    uint64_t nSkipped;          // blocks the device skips
} INTERLEAVE_CASE;

const INTERLEAVE_CASE INTERLEAVE_CASES[] = {
    {"two_between_hand_outs", {2, 2, 2, 2, 2}, 0},
    {"five_between_hand_outs", {5, 5, 5, 5}, 0},
    // The second round's blocks run from slot 23 over slot 29 to slot 12.
    {"ring_wraps_from_29_to_0", {20, 20}, 0},
    {"as_far_behind_as_may_wait", {AUDIO_PENDING_MAX, AUDIO_PENDING_MAX}, 0},
    {"one_block_further", {AUDIO_PENDING_MAX + 1, 3}, 1},
    {"more_than_the_ring_behind", {40, 3}, 40 - AUDIO_PENDING_MAX},
    {"seconds_behind", {150, 2}, 150 - AUDIO_PENDING_MAX},
};

void PrintTo(const INTERLEAVE_CASE &c, std::ostream *pStream)
{
    *pStream << c.pszName;
}

class CAudioInterleaveTest : public CAudioDeviceTest, public ::testing::WithParamInterface<INTERLEAVE_CASE> {
};

} // namespace

// Every block the card delivers reaches the encoder once, in capture order,
// with its own capture time, however many were captured since the last
// hand-out. Only an encoder more than AUDIO_PENDING_MAX blocks behind loses
// the oldest: they are counted, the next block's stamp carries the gap, and
// the card keeps buffers to fill all along (it drops nothing).
TEST_P(CAudioInterleaveTest, EveryBlockOnceInOrderWithItsOwnTime)
{
    const INTERLEAVE_CASE &c = GetParam();
    const int nChannel = 3;
    // The first call primes, though three blocks are there: the encoder
    // starts from the newest.
    mfxU64 lPrimed = 0;
    StartPrimed(nChannel, 4, &lPrimed);
    void *pFrame = nullptr;
    ULONG lLength = 0;
    mfxU64 lTimeStamp = 0;
    EXPECT_FALSE(m_pDevice->GetAudioFrame(&pFrame, &lLength, &lTimeStamp));

    std::vector<HANDED_BLOCK> vecHanded;
    int nCaptured = 0;
    for (int nRound : c.vecRounds) {
        const uint64_t nSkippedBefore = m_pDevice->GetSkippedBlocks();
        ASSERT_TRUE(StepAudio(m_pCard, m_pDevice.get(), nRound));
        nCaptured += nRound;
        const size_t nWaiting = static_cast<size_t>(nRound) - (m_pDevice->GetSkippedBlocks() - nSkippedBefore);
        const size_t nBefore = vecHanded.size();
        while (m_pDevice->GetAudioFrame(&pFrame, &lLength, &lTimeStamp)) {
            ASSERT_EQ(lLength, CARD_AUDIO_BLOCK_BYTES);
            const int16_t *pPCM = static_cast<const int16_t *>(pFrame);
            vecHanded.push_back({lTimeStamp, std::vector<int16_t>(pPCM, pPCM + 2048)});
            // Behind: newer blocks wait, all but for the round's last.
            EXPECT_EQ(m_pDevice->IsBehind(), vecHanded.size() - nBefore < nWaiting)
                << "block " << vecHanded.size() - nBefore << " of the round";
            m_pDevice->ReleaseAudioFrame();
        }
    }

    EXPECT_EQ(m_pDevice->GetSkippedBlocks(), c.nSkipped);
    ASSERT_EQ(vecHanded.size(), static_cast<size_t>(nCaptured) - c.nSkipped);
    // The stamps: one block period apart, the skipped ones' time once (the
    // first block after them), and the last one is the newest captured.
    mfxU64 lPrevious = lPrimed;
    int nGaps = 0;
    for (const HANDED_BLOCK &block : vecHanded) {
        const double dPeriods = static_cast<double>(block.lTimeStamp - lPrevious) / BLOCK_US;
        if (std::fabs(dPeriods - 1) > 0.01) {
            ++nGaps;
            EXPECT_NEAR(dPeriods, 1.0 + static_cast<double>(c.nSkipped), 0.01);
        }
        lPrevious = block.lTimeStamp;
    }
    EXPECT_EQ(nGaps, c.nSkipped > 0 ? 1 : 0);
    EXPECT_NEAR(static_cast<double>(lPrevious - lPrimed) / BLOCK_US, nCaptured, 0.01);
    // The data go with their stamps: each block is the tone's block its
    // stamp says, counted from the first handed out (within the tone's
    // three-block repeat: a block off by one or two shows).
    const int64_t nFirst = ToneBlockNumber(vecHanded.front().vecPCM.data(), nChannel, 3);
    ASSERT_GE(nFirst, 0);
    for (const HANDED_BLOCK &block : vecHanded) {
        const int64_t nBlock =
            nFirst + std::llround(static_cast<double>(block.lTimeStamp - vecHanded.front().lTimeStamp) / BLOCK_US);
        int16_t anExpected[2048];
        WriteSimToneBlock(anExpected, nChannel, static_cast<uint64_t>(nBlock) * 1024, 1024);
        ASSERT_EQ(0, std::memcmp(anExpected, block.vecPCM.data(), sizeof(anExpected))) << "block " << nBlock;
    }
    EXPECT_EQ(m_pCard->GetDroppedBlocks(CARD_AUDIO_NODE_FIRST + nChannel), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rounds, CAudioInterleaveTest, ::testing::ValuesIn(INTERLEAVE_CASES),
                         [](const ::testing::TestParamInfo<INTERLEAVE_CASE> &info) { return info.param.pszName; });

// When the encoder thread stops, no backlog builds up for its next start:
// nothing is counted as skipped, the card keeps its buffers, and the next
// start begins with the newest block, then takes each one after it.
TEST_F(CAudioDeviceTest, AStoppedEncoderLeavesNoBacklog)
{
    mfxU64 lTimeStamp = 0;
    StartPrimed(1, 2, &lTimeStamp);
    void *pFrame = nullptr;
    ULONG lLength = 0;
    ASSERT_TRUE(StepAudio(m_pCard, m_pDevice.get(), 2));
    ASSERT_TRUE(m_pDevice->GetAudioFrame(&pFrame, &lLength, &lTimeStamp));
    m_pDevice->ReleaseAudioFrame();
    m_pDevice->StopHandOut();

    ASSERT_TRUE(StepAudio(m_pCard, m_pDevice.get(), 3 * CARD_CAPTURE_BUFFER_NUM));
    EXPECT_EQ(m_pDevice->GetSkippedBlocks(), 0u);
    EXPECT_EQ(m_pCard->GetDroppedBlocks(CARD_AUDIO_NODE_FIRST + 1), 0u);
    const mfxU64 lBeforeStop = lTimeStamp;
    ASSERT_TRUE(m_pDevice->GetAudioFrame(&pFrame, &lLength, &lTimeStamp));
    m_pDevice->ReleaseAudioFrame();
    EXPECT_NEAR(static_cast<double>(lTimeStamp - lBeforeStop) / BLOCK_US, 1 + 3 * CARD_CAPTURE_BUFFER_NUM, 0.01);
    EXPECT_FALSE(m_pDevice->GetAudioFrame(&pFrame, &lLength, &lTimeStamp));
    const mfxU64 lNewest = lTimeStamp;
    ASSERT_TRUE(StepAudio(m_pCard, m_pDevice.get(), 2));
    for (int i = 1; i <= 2; ++i) {
        ASSERT_TRUE(m_pDevice->GetAudioFrame(&pFrame, &lLength, &lTimeStamp));
        m_pDevice->ReleaseAudioFrame();
        EXPECT_NEAR(static_cast<double>(lTimeStamp - lNewest) / BLOCK_US, i, 0.01);
    }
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
    mfxU64 lTimeStamp = 0;
    StartPrimed(5, 2, &lTimeStamp);
    void *pFrame = nullptr;
    ULONG lLength = 0;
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
