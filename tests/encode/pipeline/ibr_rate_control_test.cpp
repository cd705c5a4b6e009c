// The quality-driven rule: QP offsets for forced rate readings.
#include "encode/pipeline/ibr_rate_control.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(IbrRateControl, OffsetsForReadings)
{
    typedef struct {
        double dReading;
        unsigned nMax;
        bool bApply;
        int nDeltaQP;
        double dStored;
    } ROW;
    const ROW rows[] = {
        {4000, 3000, true, 2, 2400},   // 6.0 x log2(2400 / 1875) = 2.14
        {2000, 3000, true, 0, 1200},   // the logarithm is negative
        {3500, 3000, true, 0, 2100},   // 6.0 x log2(2100 / 1875) = 0.98
        {10000, 3000, true, 10, 6000}, // 6.0 x log2(6000 / 1875) = 10.07
        {2500, 3000, true, 0, 1500},
        {4000, 0, true, 0, 2400},      // maximum 0: not finite, no offset
        {0, 3000, false, 0, 0},        // no reading yet: nothing sent, rate stays
        {-5, 3000, false, 0, -5},
    };
    for (const ROW &row : rows) {
        SCOPED_TRACE(testing::Message() << row.dReading << " / " << row.nMax);
        const IBR_DECISION decision = ComputeIbrDecision(row.dReading, row.nMax);
        EXPECT_EQ(decision.bApply, row.bApply);
        EXPECT_EQ(decision.nDeltaQP, row.nDeltaQP);
        EXPECT_DOUBLE_EQ(decision.dStoredRateKbps, row.dStored);
    }
    EXPECT_FALSE(ComputeIbrDecision(NAN, 3000).bApply);
}
