#include "stream/mux/stat_mux_rule.h"

#include <cmath>

namespace {

typedef struct tagLoadStep {
    double dLoad; // share of the output rate from which the step applies
    double dFactor;
} LOAD_STEP;

// From the highest load down; below the last step the coefficient stays.
const LOAD_STEP LOAD_STEPS[] = {
    {1.0, 2.2}, {0.95, 2.0}, {0.9, 1.7}, {0.8, 1.5}, {0.75, 1.3}, {0.7, 1.2},
};

const double ADJUST_MIN_QP_BELOW = 1.4;

} // namespace

double BoundQPRegulationCoeff(double dCoeff)
{
    if (!std::isfinite(dCoeff))
        return QP_REGULATION_COEFF_START;
    return std::fmin(std::fmax(dCoeff, 0.0), QP_REGULATION_COEFF_MAX);
}

bool ComputeStatMuxQP(double dOutputRateMbps, double dSumKbps, double dCoeff, STAT_MUX_QP *pResult)
{
    if (nullptr == pResult || !std::isfinite(dOutputRateMbps) || dOutputRateMbps * 1000.0 < 1.0)
        return false;
    // Integer kbit/s; the rate is far below the int range for any real card
    // but is bounded here so a wild setting cannot overflow.
    const long long llOutputKbps = static_cast<long long>(std::fmin(dOutputRateMbps * 1000.0, 1e12));
    const double dOutputKbps = static_cast<double>(llOutputKbps);
    const double dLoad = 1.2 * dSumKbps;
    double dEffective = BoundQPRegulationCoeff(dCoeff);
    for (const LOAD_STEP &step : LOAD_STEPS) {
        if (dLoad >= step.dLoad * dOutputKbps) {
            dEffective *= step.dFactor;
            break;
        }
    }
    int nDeltaQP = 0;
    const long long llDivisor = (5 * llOutputKbps) >> 3;
    if (std::isfinite(dLoad) && dLoad > 0.0 && llDivisor > 0) {
        const double dQP = dEffective * std::log2(0.5 * dLoad / static_cast<double>(llDivisor));
        if (dQP > 0.0)
            nDeltaQP = static_cast<int>(std::fmin(std::trunc(dQP), STAT_MUX_DELTA_QP_MAX));
    }
    pResult->dEffectiveCoeff = dEffective;
    pResult->nDeltaQP = nDeltaQP;
    pResult->nAdjustMinQPDelta = dEffective < ADJUST_MIN_QP_BELOW ? 1 : 0;
    return true;
}

bool IsQPRegulationCoeffChanged(double dPreviousCoeff, double dCoeff)
{
    return dPreviousCoeff > 0.0 && dPreviousCoeff != dCoeff;
}
