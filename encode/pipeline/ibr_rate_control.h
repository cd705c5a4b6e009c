// The rule that steers a quality-driven H.264 channel's QP offset from its
// encoder's real-time rate and its maximum rate.
#pragma once

typedef struct tagIbrDecision {
    bool bApply;          // a reading was there: send nDeltaQP (and 1) to the runtime
    int nDeltaQP;         // 0 or more
    double dStoredRateKbps; // the channel's rate reading to keep (0.6 x the reading)
} IBR_DECISION, *PIBR_DECISION;

// dReadingKbps: the runtime's real-time rate (0 or less, or not a number: no
// reading); nMaxKbps: the channel's maximum rate.
IBR_DECISION ComputeIbrDecision(double dReadingKbps, unsigned nMaxKbps);
