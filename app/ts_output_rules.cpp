/*
 * Pure functions for the multiplex controls: the output button's picture, the rate label's text,
 * the regulation marker's position and the encode mode change.
 */
#include "app/ts_output_rules.h"

#include "foundation/values.h"

namespace {

const double MIN_SHOWN_COEFF = 1.35;
const double MAX_SHOWN_COEFF = 7.0;
// Coefficient steps of 0.1 across the bar: 56.5 of them fill it.
const double COEFF_STEPS_PER_BAR = 56.5;

const int ENCODE_MODE_IBR = 1;
const int ENCODE_MODE_STAT_MUX = 2;

} // namespace

int NextTSPlaySpeedButtonState(int nCurrent, bool bWarn, bool bOutputEnable)
{
    if (bWarn)
        return ERROR1 == nCurrent ? ERROR2 : ERROR1;
    return bOutputEnable ? HILIGHT : DARK;
}

QString TSOutputRateText(double dMeasuredMbps, double dConfiguredMbps)
{
    // Adding 0.5 before the cast rounds halves up for positive rates: 37.5 gives 38.
    return QString("Bitrate: ") + QString::number(dMeasuredMbps, 'g', 6) +
           QString("/%1").arg(static_cast<int>(dConfiguredMbps + 0.5)) + QString("Mbps");
}

QString TSOutputRateIdleText()
{
    return QString("Bitrate: ") + QString("0") + QString(" Mbps");
}

bool QPRegulationMarkerX(double dCoeff, int nBarLeft, int nBarRight, int nMarkerWidth, int *pnX)
{
    if (nullptr == pnX || dCoeff < MIN_SHOWN_COEFF || dCoeff >= MAX_SHOWN_COEFF)
        return false;
    const int nBarWidth = nBarRight - nBarLeft + 1;
    *pnX = nBarRight - nMarkerWidth + 1 -
           static_cast<int>((dCoeff - MIN_SHOWN_COEFF) * 10 * nBarWidth / COEFF_STEPS_PER_BAR);
    return true;
}

int EncodeModeForTSOutput(int nEncodeMode, bool bEnable, bool bH265)
{
    if (bEnable && ENCODE_MODE_IBR == nEncodeMode && !bH265)
        return ENCODE_MODE_STAT_MUX;
    if (!bEnable && ENCODE_MODE_STAT_MUX == nEncodeMode)
        return ENCODE_MODE_IBR;
    return nEncodeMode;
}
