// The statistical-multiplexing rule: from the configured output rate, the
// channels' summed real-time video rate and the regulation coefficient, the
// common QP offset the H.264 encoders are asked for.
#pragma once

// The regulation coefficient: its value when the sender is created, the floor
// below which the null-packet rule does not lower it, and the ceiling the
// overfill rule may raise it to.
const double QP_REGULATION_COEFF_START = 3.0;
const double QP_REGULATION_COEFF_FLOOR = 1.35;
const double QP_REGULATION_COEFF_MAX = 10.0;
// QP offsets stay within the range of an H.264 QP.
const int STAT_MUX_DELTA_QP_MAX = 51;

typedef struct tagStatMuxQP {
    // The coefficient after the load factor (what the window's bar shows).
    double dEffectiveCoeff = 0.0;
    int nDeltaQP = 0;
    // 1 when the effective coefficient is below 1.4.
    int nAdjustMinQPDelta = 0;
} STAT_MUX_QP, *PSTAT_MUX_QP;

// The coefficient limited to 0 .. QP_REGULATION_COEFF_MAX (a non-finite value
// gives the start value).
double BoundQPRegulationCoeff(double dCoeff);

// One pass of the rule. False (nothing to ask for) when the output rate is
// under 1 kbit/s. The load c = 1.2 x dSumKbps against G = 1000 x the output
// rate selects the factor on the coefficient (2.2 from c >= G down to 1.2 from
// c >= 0.7 G); the offset is the effective coefficient times
// log2(0.5 c / (5G/8)), truncated and kept within 0..51, and 0 for a summed
// rate that is not a positive finite number.
bool ComputeStatMuxQP(double dOutputRateMbps, double dSumKbps, double dCoeff, STAT_MUX_QP *pResult);

// Whether a pass reports its effective coefficient: only after a complete
// pass, and only when it changed.
bool IsQPRegulationCoeffChanged(double dPreviousCoeff, double dCoeff);
