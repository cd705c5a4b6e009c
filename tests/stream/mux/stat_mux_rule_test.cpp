// The statistical-multiplexing rule: the worked figures at 38 Mbit/s, the
// load steps, and the bounds on coefficient and offset.
#include "stream/mux/stat_mux_rule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

typedef struct tagRuleCase {
    double dRateMbps;
    double dSumKbps;
    double dCoeff;
    double dExpectCoeff;
    int nExpectDeltaQP;
    int nExpectAdjustMin;
} RULE_CASE;

const double INF = std::numeric_limits<double>::infinity();

const RULE_CASE RULE_CASES[] = {
    // Output 38 Mbit/s, stored coefficient 3.0.
    {38.0, 24000, 3.0, 3.9, 0, 0},
    {38.0, 36000, 3.0, 6.6, 0, 0},
    {38.0, 48000, 3.0, 6.6, 1, 0},
    {38.0, 60000, 3.0, 6.6, 3, 0},
    // Each load step, from just below 0.7 G up (c = 1.2 x sum against G = 38000).
    {38.0, 22000, 3.0, 3.0, 0, 0},         // c = 26400 < 0.7 G
    {38.0, 22167, 3.0, 3.6, 0, 0},         // c >= 0.7 G
    {38.0, 25334, 3.0, 4.5, 0, 0},         // c >= 0.8 G
    {38.0, 28500, 3.0, 5.1, 0, 0},         // c >= 0.9 G
    {38.0, 30084, 3.0, 6.0, 0, 0},         // c >= 0.95 G
    // A low coefficient asks for the smaller minimum-QP change.
    {38.0, 10000, 1.38, 1.38, 0, 1},
    // Bounds: the coefficient stops at 10, the offset at 51.
    {38.0, 60000, 1000.0, 22.0, 13, 0},
    {1.0, 1e9, 10.0, 22.0, 51, 0},
    {38.0, 60000, -4.0, 0.0, 0, 1},
    // No usable rate: no offset, and no log2(0).
    {38.0, 0.0, 3.0, 3.0, 0, 0},
    {38.0, -100.0, 3.0, 3.0, 0, 0},
    {38.0, INF, 3.0, 6.6, 0, 0},
    {38.0, std::nan(""), 3.0, 3.0, 0, 0},
    {0.0015, 5000.0, 3.0, 6.6, 0, 0},      // G = 1, divisor 5G/8 = 0
    // A non-finite stored coefficient falls back to the start value.
    {38.0, 24000, std::nan(""), 3.9, 0, 0},
};

TEST(StatMuxRule, WorkedFiguresAndBounds)
{
    for (const RULE_CASE &tc : RULE_CASES) {
        SCOPED_TRACE("rate " + std::to_string(tc.dRateMbps) + " sum " + std::to_string(tc.dSumKbps) + " coeff " +
                     std::to_string(tc.dCoeff));
        STAT_MUX_QP result;
        ASSERT_TRUE(ComputeStatMuxQP(tc.dRateMbps, tc.dSumKbps, tc.dCoeff, &result));
        EXPECT_NEAR(result.dEffectiveCoeff, tc.dExpectCoeff, 1e-9);
        EXPECT_EQ(result.nDeltaQP, tc.nExpectDeltaQP);
        EXPECT_EQ(result.nAdjustMinQPDelta, tc.nExpectAdjustMin);
    }
}

TEST(StatMuxRule, NoOutputRateAsksForNothing)
{
    STAT_MUX_QP result;
    result.nDeltaQP = 77;
    EXPECT_FALSE(ComputeStatMuxQP(0.0, 30000, 3.0, &result));
    EXPECT_FALSE(ComputeStatMuxQP(0.0009, 30000, 3.0, &result));
    EXPECT_FALSE(ComputeStatMuxQP(-38.0, 30000, 3.0, &result));
    EXPECT_FALSE(ComputeStatMuxQP(std::nan(""), 30000, 3.0, &result));
    EXPECT_FALSE(ComputeStatMuxQP(38.0, 30000, 3.0, nullptr));
    EXPECT_EQ(result.nDeltaQP, 77);
}

TEST(StatMuxRule, OffsetGrowsWithLoadWithinItsRange)
{
    int nLast = 0;
    for (double dSum = 0; dSum <= 1e7; dSum += 997) {
        STAT_MUX_QP result;
        ASSERT_TRUE(ComputeStatMuxQP(38.0, dSum, QP_REGULATION_COEFF_MAX, &result));
        ASSERT_GE(result.nDeltaQP, nLast) << dSum;
        ASSERT_LE(result.nDeltaQP, STAT_MUX_DELTA_QP_MAX) << dSum;
        nLast = result.nDeltaQP;
    }
    EXPECT_EQ(nLast, STAT_MUX_DELTA_QP_MAX);
}

TEST(StatMuxRule, CoefficientBoundAndReport)
{
    EXPECT_EQ(BoundQPRegulationCoeff(3.0), 3.0);
    EXPECT_EQ(BoundQPRegulationCoeff(250.0), QP_REGULATION_COEFF_MAX);
    EXPECT_EQ(BoundQPRegulationCoeff(-1.0), 0.0);
    EXPECT_EQ(BoundQPRegulationCoeff(INF), QP_REGULATION_COEFF_START);
    // Reported only after a complete pass and only on a change.
    EXPECT_FALSE(IsQPRegulationCoeffChanged(0.0, 6.6));
    EXPECT_TRUE(IsQPRegulationCoeffChanged(3.6, 6.6));
    EXPECT_FALSE(IsQPRegulationCoeffChanged(6.6, 6.6));
}

} // namespace
