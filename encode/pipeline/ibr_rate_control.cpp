#include "encode/pipeline/ibr_rate_control.h"

#include <cmath>

namespace {

// Correction factor by how close 1.2 x the reading comes to the maximum,
// tested from the highest band down.
typedef struct tagIbrBand {
    double dFractionOfMax;
    double dFactor;
} IBR_BAND;

const IBR_BAND g_aIbrBands[] = {
    {1.0, 6.0}, {0.9, 5.1}, {0.8, 4.5}, {0.75, 3.9}, {0.7, 3.6},
};

} // namespace

IBR_DECISION ComputeIbrDecision(double dReadingKbps, unsigned nMaxKbps)
{
    IBR_DECISION decision = {false, 0, dReadingKbps};
    if (!(dReadingKbps > 0)) {
        return decision; // no reading (NaN fails the test too)
    }
    const double r = 1.2 * dReadingKbps;
    const double M = nMaxKbps;
    double dFactor = 3.0;
    for (const IBR_BAND &band : g_aIbrBands) {
        if (r >= band.dFractionOfMax * M) {
            dFactor = band.dFactor;
            break;
        }
    }
    decision.bApply = true;
    decision.dStoredRateKbps = 0.5 * r;
    const unsigned nBase = (5u * nMaxKbps) >> 3;
    const double dQP = dFactor * std::log2(0.5 * r / nBase);
    decision.nDeltaQP = (std::isfinite(dQP) && dQP > 0) ? static_cast<int>(dQP) : 0;
    return decision;
}
