#include "app/encode_load.h"
#include "app/staggered_start.h"

#include "foundation/values.h"

#include <gtest/gtest.h>

TEST(EncodeLoad, WeightsPerQualityAndFrameRate)
{
    struct {
        QUALITY_ID enuQuality;
        int nFrameRate;
        double dWeight;
    } const aCases[] = {
        {SUPER, 25, 1.875},
        {ULTRA, 30, 1.6875},
        {EXCELLENT, 25, 1.0},
        {EXCELLENT, 50, 2.0},
        {EXCELLENT, 60, 1.0},
        {GOOD, 25, 0.8421875000000001},
        {FAIR, 25, 0.6749999999999999},
        {POOR, 50, 0.5281250000000001},
        {MOBILE, 25, 0.19833333194255828},
    };
    for (const auto &weightCase : aCases)
        EXPECT_EQ(QualityLoadWeight(weightCase.enuQuality, weightCase.nFrameRate), weightCase.dWeight)
            << weightCase.enuQuality << " at " << weightCase.nFrameRate;
    EXPECT_EQ(QualityLoadWeight(7, 25), 0.0);
    EXPECT_EQ(QualityLoadWeight(-1, 25), 0.0);
}

TEST(EncodeLoad, TargetUsageOfEightOrFewerChannels)
{
    // Channels of one quality, their frame rate, and the target usage each
    // load-driven channel gets.
    struct {
        int nChannels;
        QUALITY_ID enuQuality;
        int nFrameRate;
        int nTargetUsage;
    } const aCases[] = {
        {8, EXCELLENT, 25, 3}, // 8.0: the first rung is strict
        {8, EXCELLENT, 50, 5}, // 16.0 gives 7, then the 50/60 rule
        {4, SUPER, 25, 1},     // 7.5
        {5, SUPER, 30, 3},     // 9.375
        {6, SUPER, 25, 3},     // 11.25 is still 3's: inclusive
        {7, SUPER, 25, 4},     // 13.125
        {8, SUPER, 30, 6},     // 15.0, inclusive
        {8, ULTRA, 25, 4},     // 13.5
        {8, MOBILE, 60, 5},
    };
    for (const auto &ladderCase : aCases) {
        double dTotal = 0.0;
        for (int i = 0; i < ladderCase.nChannels; ++i)
            dTotal += QualityLoadWeight(ladderCase.enuQuality, ladderCase.nFrameRate);
        EXPECT_EQ(LoadDrivenTargetUsage(dTotal, ladderCase.nFrameRate), ladderCase.nTargetUsage)
            << ladderCase.nChannels << " x " << ladderCase.enuQuality << " at " << ladderCase.nFrameRate;
    }
    // The ladder's edges.
    EXPECT_EQ(TargetUsageForLoad(7.999), 1);
    EXPECT_EQ(TargetUsageForLoad(11.2500001), 4);
    EXPECT_EQ(TargetUsageForLoad(13.6), 6);
    EXPECT_EQ(TargetUsageForLoad(15.0000001), 7);
}

TEST(EncodeLoad, OnlyMethodsEightAndElevenFollowTheLoad)
{
    for (int nMethod = 0; nMethod <= 12; ++nMethod)
        EXPECT_EQ(IsLoadDrivenRateControl(nMethod), 8 == nMethod || 11 == nMethod) << nMethod;
}

TEST(StaggeredStart, NextChannelWaitsForThePreviousEncoderAndItsGopPause)
{
    const int64_t llStart = 1700000000000; // the previous encoder came up
    struct {
        int64_t llNowMs;
        int64_t llEncoderStartMs;
        int nGop;
        int64_t llWaitedMs;
        START_STEP step;
    } const aCases[] = {
        {llStart, 0, 30, 10, START_STEP_WAIT},               // not up yet
        {llStart, 0, 30, 4999, START_STEP_WAIT},
        {llStart, 0, 30, 5000, START_STEP_GIVE_UP},          // never came up
        {llStart + 149, llStart, 30, 400, START_STEP_WAIT},  // 5 x 30 ms pause
        {llStart + 150, llStart, 30, 400, START_STEP_GO},
        {llStart + 299, llStart, 60, 400, START_STEP_WAIT},
        {llStart + 300, llStart, 60, 400, START_STEP_GO},
        {llStart, llStart, 0, 0, START_STEP_GO},             // row unknown: no pause
        {llStart + 4999, llStart, 100000, 6000, START_STEP_WAIT}, // a huge GOP pauses 5 s at most
        {llStart + 5000, llStart, 100000, 6000, START_STEP_GO},
        // The wall clock set back during the wait holds the start no longer than the bound.
        {llStart - 60000, llStart, 30, 5149, START_STEP_WAIT},
        {llStart - 60000, llStart, 30, 5150, START_STEP_GO},
    };
    for (const auto &stepCase : aCases)
        EXPECT_EQ(NextStartStep(stepCase.llNowMs, stepCase.llEncoderStartMs, stepCase.nGop, stepCase.llWaitedMs),
                  stepCase.step)
            << "now " << stepCase.llNowMs - llStart << " start " << stepCase.llEncoderStartMs << " gop "
            << stepCase.nGop << " waited " << stepCase.llWaitedMs;
}
