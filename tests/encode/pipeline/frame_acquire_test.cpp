// The frame ring and what the acquisition does with each picture: one slot per
// picture in capture order, the 1080i field re-pairing for 50/60 output, and
// the reader's wait, which only a new slot or the stop flag ends.
#include "encode/pipeline/frame_acquire.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

const int W = 16;
const int H = 8;

// A picture whose even rows hold v and odd rows v + 100 (both planes).
std::vector<BYTE> Picture(BYTE v)
{
    std::vector<BYTE> pic(W * H * 3 / 2);
    for (int r = 0; r < H * 3 / 2; ++r)
        for (int c = 0; c < W; ++c)
            pic[r * W + c] = static_cast<BYTE>((r % 2) ? v + 100 : v);
    return pic;
}

class CFrameAcquireTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Ring.Create());
        m_Acquire.Configure(W, H, MFX_PICSTRUCT_FIELD_TFF, 0);
    }

    bool Take(BYTE v, mfxU64 lStampUs, int nCode, bool b5060, uint64_t nNowUs)
    {
        m_vecPictures.push_back(Picture(v));
        const std::vector<BYTE> &pic = m_vecPictures.back();
        return m_Acquire.TakePicture(ACQUIRE_PICTURE{pic.data(), pic.size(), lStampUs, nCode, 25}, b5060, nNowUs);
    }

    // The next published slot, or -1 when none comes within 50 ms.
    int Next()
    {
        std::atomic<bool> bStop(false);
        std::thread timer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            m_Ring.Stop(&bStop);
        });
        const int nSlot = m_Ring.WaitForFrame(&bStop);
        timer.join();
        return nSlot;
    }

    CFrameRing m_Ring;
    CFrameAcquire m_Acquire{&m_Ring};
    std::vector<std::vector<BYTE>> m_vecPictures;
};

} // namespace

TEST_F(CFrameAcquireTest, ProgressivePicturesInCaptureOrder)
{
    ASSERT_TRUE(Take(10, 1000000, RES_720_P_50, true, 0));
    ASSERT_TRUE(Take(20, 1040000, RES_720_P_50, true, 0));
    for (BYTE v : {10, 20}) {
        const int nSlot = Next();
        ASSERT_GE(nSlot, 0);
        PFRAME_BUFFER pSlot = m_Ring.Slot(nSlot);
        EXPECT_EQ(pSlot->pY[0], v);
        EXPECT_EQ(pSlot->lTimeStampUs, v == 10 ? 1000000u : 1040000u);
        EXPECT_EQ(pSlot->PicStruct, MFX_PICSTRUCT_FIELD_TFF);
        m_Ring.ReleaseFrame(nSlot);
    }
    EXPECT_EQ(Next(), -1); // nothing new: the wait ends only by the stop flag
}

TEST_F(CFrameAcquireTest, PicturesNeverGotAreCountedByTheStampsGaps)
{
    // 25 frames per second: a step of 40 ms loses nothing, 80 ms one picture,
    // 160 ms three; a step of 55 ms (a late stamp) loses none.
    const mfxU64 STEPS_MS[] = {40, 80, 40, 160, 55, 25};
    mfxU64 lStampUs = 1000000;
    ASSERT_TRUE(Take(1, lStampUs, RES_720_P_50, false, 0));
    for (mfxU64 lStepMs : STEPS_MS) {
        lStampUs += lStepMs * 1000;
        ASSERT_TRUE(Take(1, lStampUs, RES_720_P_50, false, 0));
    }
    EXPECT_EQ(4u, m_Acquire.GetMissedCount());
}

TEST_F(CFrameAcquireTest, FieldRepairingFor1080iAt50)
{
    // t1 is kept as the first field partner and never published.
    ASSERT_TRUE(Take(10, 1000000, RES_1080_I_50, true, 5000));
    EXPECT_EQ(Next(), -1);
    // t2: even rows of t2 with the odd rows of t1, 20 ms before t2, bottom field first.
    ASSERT_TRUE(Take(20, 1040000, RES_1080_I_50, true, 6000));
    int nSlot = Next();
    ASSERT_GE(nSlot, 0);
    PFRAME_BUFFER pSlot = m_Ring.Slot(nSlot);
    EXPECT_EQ(pSlot->lTimeStampUs, 1020000u);
    EXPECT_EQ(pSlot->PicStruct, MFX_PICSTRUCT_FIELD_BFF);
    EXPECT_EQ(pSlot->pY[0], 20);
    EXPECT_EQ(pSlot->pY[W], 110);   // odd row from t1
    EXPECT_EQ(pSlot->pUV[W], 110);
    m_Ring.ReleaseFrame(nSlot);
    // The plain copy of t2 follows 20 ms later, with t2's own time.
    m_Acquire.PublishDeferred(6000 + 19999);
    EXPECT_EQ(Next(), -1);
    m_Acquire.PublishDeferred(6000 + 20000);
    nSlot = Next();
    ASSERT_GE(nSlot, 0);
    pSlot = m_Ring.Slot(nSlot);
    EXPECT_EQ(pSlot->lTimeStampUs, 1040000u);
    EXPECT_EQ(pSlot->PicStruct, MFX_PICSTRUCT_FIELD_TFF);
    EXPECT_EQ(pSlot->pY[W], 120);
    m_Ring.ReleaseFrame(nSlot);
    // t3 pairs with the copy of t2.
    ASSERT_TRUE(Take(30, 1080000, RES_1080_I_50, true, 46000));
    nSlot = Next();
    ASSERT_GE(nSlot, 0);
    EXPECT_EQ(m_Ring.Slot(nSlot)->lTimeStampUs, 1060000u);
    EXPECT_EQ(m_Ring.Slot(nSlot)->pY[W], 120);
    m_Ring.ReleaseFrame(nSlot);
    // t4 arrives before t3's copy was due: the copy is replaced and never published.
    ASSERT_TRUE(Take(40, 1120000, RES_1080_I_50, true, 50000));
    nSlot = Next();
    ASSERT_GE(nSlot, 0);
    EXPECT_EQ(m_Ring.Slot(nSlot)->lTimeStampUs, 1100000u);
    EXPECT_EQ(m_Ring.Slot(nSlot)->pY[0], 40);
    m_Ring.ReleaseFrame(nSlot);
    m_Acquire.PublishDeferred(70000);
    nSlot = Next();
    ASSERT_GE(nSlot, 0);
    EXPECT_EQ(m_Ring.Slot(nSlot)->lTimeStampUs, 1120000u);
    m_Ring.ReleaseFrame(nSlot);
    EXPECT_EQ(Next(), -1);
}

TEST_F(CFrameAcquireTest, OutputAt25KeepsInterlacedPicturesWhole)
{
    ASSERT_TRUE(Take(10, 1000000, RES_1080_I_50, false, 0));
    const int nSlot = Next();
    ASSERT_GE(nSlot, 0);
    EXPECT_EQ(m_Ring.Slot(nSlot)->pY[W], 110);
    EXPECT_EQ(m_Ring.Slot(nSlot)->PicStruct, MFX_PICSTRUCT_FIELD_TFF);
}

TEST_F(CFrameAcquireTest, ShortPictureIsNotRead)
{
    // A picture smaller than the configured size (a format change) is skipped,
    // not read past its end (the sanitizer build checks the read).
    std::vector<BYTE> small(W * H);
    EXPECT_FALSE(m_Acquire.TakePicture(ACQUIRE_PICTURE{small.data(), small.size(), 1, RES_720_P_50, 50}, false, 0));
    EXPECT_FALSE(m_Acquire.TakePicture(ACQUIRE_PICTURE{nullptr, 0, 1, RES_720_P_50, 50}, false, 0));
    EXPECT_EQ(Next(), -1);
}

TEST_F(CFrameAcquireTest, WriterKeepsOffTheSlotBeingRead)
{
    ASSERT_TRUE(Take(10, 1000000, RES_720_P_50, false, 0));
    const int nSlot = Next();
    ASSERT_EQ(nSlot, 0);
    // The writer comes round to slot 0 while the reader still copies it.
    for (int i = 1; i < MONTAGE_FRAME_COUNT; ++i) {
        ASSERT_TRUE(Take(11, 1000000 + i * 20000, RES_720_P_50, false, 0));
    }
    EXPECT_FALSE(Take(99, 2000000, RES_720_P_50, false, 0));
    EXPECT_EQ(m_Ring.Slot(0)->pY[0], 10);
    m_Ring.ReleaseFrame(nSlot);
    EXPECT_TRUE(Take(99, 2000000, RES_720_P_50, false, 0));
}

TEST_F(CFrameAcquireTest, LappedReaderKeepsCaptureOrder)
{
    // The encoder falls a whole ring behind: the writer has replaced slot 0
    // with a picture 30 frames newer while slots 1..29 still hold old ones.
    for (int i = 0; i <= MONTAGE_FRAME_COUNT; ++i) {
        ASSERT_TRUE(Take(static_cast<BYTE>(i), 1000000 + i * 20000, RES_720_P_50, false, 0));
    }
    std::vector<mfxU64> vecStamps;
    for (int nSlot = Next(); nSlot >= 0; nSlot = Next()) {
        vecStamps.push_back(m_Ring.Slot(nSlot)->lTimeStampUs);
        m_Ring.ReleaseFrame(nSlot);
        if (vecStamps.size() == 1) {
            ASSERT_TRUE(Take(200, 1000000 + (MONTAGE_FRAME_COUNT + 1) * 20000, RES_720_P_50, false, 0));
        }
    }
    const std::vector<mfxU64> expected = {1000000 + MONTAGE_FRAME_COUNT * 20000,
                                          1000000 + (MONTAGE_FRAME_COUNT + 1) * 20000};
    EXPECT_EQ(vecStamps, expected);
}

TEST(FrameRing, StopWakesEveryWaiter)
{
    CFrameRing ring;
    ASSERT_TRUE(ring.Create());
    std::atomic<bool> bStop(false);
    std::atomic<int> nDone(0);
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            EXPECT_EQ(ring.WaitForFrame(&bStop), -1);
            ++nDone;
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(nDone.load(), 0);
    const auto start = std::chrono::steady_clock::now();
    ring.Stop(&bStop);
    for (std::thread &t : waiters) {
        t.join();
    }
    EXPECT_EQ(nDone.load(), 3);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

// A starved encoder comes back to pictures 40 ms apart: those more than 200 ms
// older than the newest are let go, the rest leave in capture order, so the
// encoder's output stays in step with the live input.
TEST_F(CFrameAcquireTest, ReaderFarBehindGetsOnlyTheLatestPictures)
{
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(Take(static_cast<BYTE>(i), 1000000 + i * 40000, RES_720_P_50, false, 0));
    }
    std::vector<mfxU64> vecStamps;
    for (int nSlot = Next(); nSlot >= 0; nSlot = Next()) {
        vecStamps.push_back(m_Ring.Slot(nSlot)->lTimeStampUs);
        m_Ring.ReleaseFrame(nSlot);
    }
    const std::vector<mfxU64> expected = {1160000, 1200000, 1240000, 1280000, 1320000, 1360000};
    EXPECT_EQ(vecStamps, expected);
    EXPECT_EQ(m_Ring.GetLateCount(), 4u);
    EXPECT_EQ(m_Ring.GetPublishCount(), 10u);
}

// Pictures the card kept while the capture thread was held up come in a burst
// after it, all late by the card's clock: those more than 200 ms old by it are
// let go, whatever the newest picture is; a fresh one goes through.
TEST_F(CFrameAcquireTest, PicturesLateByTheCardsClockAreLetGo)
{
    static mfxU64 s_lClockUs = 0;
    m_Ring.SetClock([] { return s_lClockUs; });
    s_lClockUs = 1600000;
    for (int i = 0; i <= 10; ++i) {
        ASSERT_TRUE(Take(static_cast<BYTE>(i), 1000000 + i * 40000, RES_720_P_50, false, 0));
    }
    ASSERT_TRUE(Take(11, 1600000, RES_720_P_50, false, 0));
    std::vector<mfxU64> vecStamps;
    for (int nSlot = Next(); nSlot >= 0; nSlot = Next()) {
        vecStamps.push_back(m_Ring.Slot(nSlot)->lTimeStampUs);
        m_Ring.ReleaseFrame(nSlot);
    }
    // 1,400,000 is exactly 200 ms old and stays.
    const std::vector<mfxU64> expected = {1400000, 1600000};
    EXPECT_EQ(vecStamps, expected);
    EXPECT_EQ(m_Ring.GetLateCount(), 10u);
    EXPECT_TRUE(m_Ring.IsTooOld(1399999));
    EXPECT_FALSE(m_Ring.IsTooOld(1400000));
}
