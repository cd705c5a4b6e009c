/*
 * Weighs each active channel by its quality and output frame rate, and turns the summed weight
 * into an encoder target usage through a four-rung ladder, with 7 above the last rung.
 * Rate-control methods that are load-driven take the ladder's value, except at 50 or 60 frames per
 * second, where 5 is fixed.
 */
#include "app/encode_load.h"

#include "foundation/values.h"

namespace {

// Per quality, SUPER to MOBILE; EXCELLENT is weighed by its frame rate.
const double s_adQualityWeight[QUALITY_NUM] = {
    1.875,               // SUPER
    1.6875,              // ULTRA
    1.0,                 // EXCELLENT, 2.0 at 50 frames per second
    0.8421875000000001,  // GOOD
    0.6749999999999999,  // FAIR
    0.5281250000000001,  // POOR
    0.19833333194255828, // MOBILE (0.19833333 as once computed in single precision)
};
const double EXCELLENT_WEIGHT_AT_50 = 2.0;

// A rung matches below dLimit, or also at it when bInclusive; the rungs rise, so the first match
// wins.
typedef struct tagTargetUsageRung {
    double dLimit;
    bool bInclusive;
    int nTargetUsage;
} TARGET_USAGE_RUNG;

const TARGET_USAGE_RUNG s_aLadder[] = {
    {8.0, false, 1},
    {11.25, true, 3},
    {13.6, false, 4},
    {15.0, true, 6},
};
const int TARGET_USAGE_HEAVIEST = 7;
const int TARGET_USAGE_HIGH_FRAME_RATE = 5;

const int RATE_CONTROL_LOAD_DRIVEN[] = {8, 11};

} // namespace

double QualityLoadWeight(int nQuality, int nOutputFrameRate)
{
    // Rejects values outside SUPER..MOBILE before they index the table.
    if (nQuality < SUPER || nQuality > MOBILE)
        return 0.0;
    if (EXCELLENT == nQuality && 50 == nOutputFrameRate)
        return EXCELLENT_WEIGHT_AT_50;
    return s_adQualityWeight[nQuality];
}

int TargetUsageForLoad(double dTotalWeight)
{
    for (const TARGET_USAGE_RUNG &rung : s_aLadder) {
        // Example: 11.25 is not below 8 but is at most 11.25, giving 3; 15.0 gives 6; 15.01 passes
        // every rung and gives 7.
        if (rung.bInclusive ? dTotalWeight <= rung.dLimit : dTotalWeight < rung.dLimit)
            return rung.nTargetUsage;
    }
    return TARGET_USAGE_HEAVIEST;
}

bool IsLoadDrivenRateControl(int nRateControlMethod)
{
    // Only the method values in RATE_CONTROL_LOAD_DRIVEN count; any other gives false.
    for (int nMethod : RATE_CONTROL_LOAD_DRIVEN) {
        if (nMethod == nRateControlMethod)
            return true;
    }
    return false;
}

int LoadDrivenTargetUsage(double dTotalWeight, int nOutputFrameRate)
{
    // The frame-rate rule is checked first, so at 50 or 60 frames per second the weight plays no
    // part.
    if (50 == nOutputFrameRate || 60 == nOutputFrameRate)
        return TARGET_USAGE_HIGH_FRAME_RATE;
    return TargetUsageForLoad(dTotalWeight);
}
