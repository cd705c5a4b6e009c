// The encoder speed setting of a start, chosen from the load of all active
// channels together: every active channel weighs by its quality (and, at
// EXCELLENT, its output frame rate); the total picks the target usage from a
// ladder, so a heavy set of channels trades picture quality for speed.
#pragma once

// The load weight of one active channel of quality nQuality (QUALITY_ID)
// whose output runs at nOutputFrameRate frames per second; 0 for a value
// outside SUPER..MOBILE.
double QualityLoadWeight(int nQuality, int nOutputFrameRate);

// The target usage for a total weight (first matching rung).
int TargetUsageForLoad(double dTotalWeight);

// Whether the rate-control method takes its target usage from the load (the
// others keep the one of their parameter row).
bool IsLoadDrivenRateControl(int nRateControlMethod);

// The target usage of one channel of such a method: the ladder's, or 5 for
// an output of 50 or 60 frames per second.
int LoadDrivenTargetUsage(double dTotalWeight, int nOutputFrameRate);
