// The fair share between the channels' video encoders, on a clock of the
// test's own: of the channels losing pictures, the better off pass over
// pictures until no channel keeps much more of its pictures than the worst
// off; a channel that keeps up is never held back and holds no one back;
// old losses are forgotten.
#include "encode/pipeline/encode_fair_share.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

const uint64_t PERIOD_US = 40000; // 25 pictures per second

// One channel's encoder as the fair share sees it: of every nOf input
// pictures it can encode nCan (its CPU time), the rest its ring passes over
// as late.
typedef struct tagEncoder {
    int nCan;
    int nOf;
    int nEncoded = 0;
    int nPassedOver = 0;
    uint64_t nLate = 0; // late pictures not yet reported
} ENCODER;

class CFairShareTest : public ::testing::Test {
protected:
    // Runs the channels for nSeconds of input; tick by tick each channel
    // whose CPU allows gets the newest picture, the others lose theirs.
    void Run(std::vector<ENCODER> &vecEncoders, int nSeconds) { Run(m_Share, vecEncoders, nSeconds); }
    void Run(CEncodeFairShare &share, std::vector<ENCODER> &vecEncoders, int nSeconds)
    {
        const int nTicks = nSeconds * 25;
        for (int nTick = 0; nTick < nTicks; ++nTick) {
            m_nNowUs += PERIOD_US;
            for (size_t i = 0; i < vecEncoders.size(); ++i) {
                ENCODER &encoder = vecEncoders[i];
                if (nTick % encoder.nOf >= encoder.nCan) {
                    ++encoder.nLate;
                    continue;
                }
                if (share.TakePicture(static_cast<int>(i), encoder.nLate, m_nNowUs))
                    ++encoder.nPassedOver;
                else
                    ++encoder.nEncoded;
                encoder.nLate = 0;
            }
        }
    }

    CEncodeFairShare m_Share;
    uint64_t m_nNowUs = 1000000;
};

TEST_F(CFairShareTest, ChannelsLosingPicturesKeepAlikeShares)
{
    typedef struct tagCase {
        const char *pszName;
        std::vector<ENCODER> vecEncoders;
    } CASE;
    // One channel's encoder gets much more CPU than the others'.
    const CASE aCases[] = {
        {"one fast, one slow", {{4, 5}, {1, 5}}},
        {"three speeds", {{9, 10}, {5, 10}, {3, 10}}},
        {"eight channels, one starved", {{3, 4}, {3, 4}, {3, 4}, {3, 4}, {3, 4}, {3, 4}, {3, 4}, {1, 4}}},
    };
    for (const CASE &c : aCases) {
        SCOPED_TRACE(c.pszName);
        CEncodeFairShare share;
        std::vector<ENCODER> vecRun = c.vecEncoders;
        Run(share, vecRun, 20);
        int nWorstUnshared = 500;
        for (const ENCODER &encoder : vecRun)
            nWorstUnshared = std::min(nWorstUnshared, 500 * encoder.nCan / encoder.nOf);
        int nMin = vecRun.front().nEncoded;
        int nMax = nMin;
        for (const ENCODER &encoder : vecRun) {
            nMin = std::min(nMin, encoder.nEncoded);
            nMax = std::max(nMax, encoder.nEncoded);
        }
        // 20% of the best off at most, as against 4x to 9x unshared.
        EXPECT_LE(nMax - nMin, nMax / 5) << "encoded from " << nMin << " to " << nMax;
        // No channel is made worse off than the worst off was unshared (but
        // for the odd picture where the shares cross).
        for (const ENCODER &encoder : vecRun) {
            EXPECT_GE(encoder.nEncoded * 10, nWorstUnshared * 9);
        }
    }
}

TEST_F(CFairShareTest, SwitchedOffNoChannelPassesOver)
{
    std::vector<ENCODER> vecEncoders = {{4, 5}, {1, 5}};
    m_Share.SetEnabled(false);
    Run(vecEncoders, 20);
    EXPECT_EQ(0, vecEncoders[0].nPassedOver);
    EXPECT_EQ(400, vecEncoders[0].nEncoded);
    // Switched on again, the better off passes over some.
    m_Share.SetEnabled(true);
    Run(vecEncoders, 20);
    EXPECT_GT(vecEncoders[0].nPassedOver, 0);
}

TEST_F(CFairShareTest, ChannelsKeepingUpAreNeverHeldBackNorHoldOthersBack)
{
    // Idle machine: every channel encodes every picture.
    std::vector<ENCODER> vecIdle = {{1, 1}, {1, 1}, {1, 1}};
    Run(vecIdle, 10);
    for (const ENCODER &encoder : vecIdle) {
        EXPECT_EQ(250, encoder.nEncoded);
        EXPECT_EQ(0, encoder.nPassedOver);
    }
    // One channel behind (a heavy one): the ones keeping up go on as before.
    CEncodeFairShare share;
    std::vector<ENCODER> vecOneBehind = {{1, 1}, {1, 1}, {1, 3}};
    Run(share, vecOneBehind, 10);
    EXPECT_EQ(250, vecOneBehind[0].nEncoded);
    EXPECT_EQ(250, vecOneBehind[1].nEncoded);
    EXPECT_EQ(0, vecOneBehind[2].nPassedOver);
}

TEST_F(CFairShareTest, OldLossesAreForgotten)
{
    // The first channel fell far behind for a while (the second kept up)...
    std::vector<ENCODER> vecFirstBehind = {{1, 5}, {1, 1}};
    Run(vecFirstBehind, 10);
    EXPECT_EQ(0, vecFirstBehind[1].nPassedOver);
    // ...then keeps up again while the second loses a picture in ten: after
    // two windows the second is alone in losing, and keeps all it can.
    std::vector<ENCODER> vecSecondBehind = {{1, 1}, {9, 10}};
    Run(vecSecondBehind, 2);
    const int nPassedBefore = vecSecondBehind[1].nPassedOver;
    Run(vecSecondBehind, 5);
    EXPECT_EQ(nPassedBefore, vecSecondBehind[1].nPassedOver);
    EXPECT_EQ(0, vecSecondBehind[0].nPassedOver);
}

TEST_F(CFairShareTest, AStoppedChannelHoldsNoOneBack)
{
    std::vector<ENCODER> vecBehind = {{4, 5}, {1, 5}};
    Run(vecBehind, 5);
    m_Share.Leave(1);
    // Channel 0 alone, still losing a picture in five: nothing to share with.
    std::vector<ENCODER> vecAlone = {{4, 5}};
    Run(vecAlone, 5);
    EXPECT_EQ(0, vecAlone[0].nPassedOver);
}

} // namespace
