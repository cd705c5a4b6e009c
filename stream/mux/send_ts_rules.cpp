/*
 * Derives the sender's numbers from the output rate: packets per round, the card's play rate,
 * whether a run may start, the ring's free units and the wait for room. It also holds the
 * statistical-multiplexing steps, the overfill thresholds and the measured-rate report. The only
 * state kept is CTSRateMeter's running sum and the last backlog that the caller passes back to
 * GetStatMuxIncreaseStep.
 */
#include "stream/mux/send_ts_rules.h"

#include "capture/ts_capture_device.h"
#include "foundation/common_function.h"
#include "stream/mux/mux_types.h"
#include "stream/mux/stat_mux_rule.h"

#include <algorithm>
#include <cmath>

namespace {

const double PACKET_BITS = MUX_PACKET_SIZE * 8;
// The card's clock, which its wait-cycle count divides.
const double ASI_CLOCK_HZ = 216000000.0;

// Each table is scanned in order and the first entry whose share is reached gives the step, so the
// entries must stay sorted largest share first.
typedef struct tagStatMuxStep {
    double dShare; // of a round (increase) or of the round's bytes (decrease)
    double dStep;
} STAT_MUX_STEP;

// Overfill in rounds from which the coefficient grows, largest first.
const STAT_MUX_STEP INCREASE_STEPS[] = {
    {2.5, 0.4}, {0.8, 0.3}, {0.6, 0.2}, {0.4, 0.15}, {0.2, 0.1},
};
// Null-packet share from which the coefficient falls, largest first.
const STAT_MUX_STEP DECREASE_STEPS[] = {
    {0.35, 0.3}, {0.3, 0.2}, {0.25, 0.1},
};

const double OVERFILL_WARNING_ROUNDS = 4.5;
const uint64_t OVERFILL_CLEAR_ROUNDS = 10;

// The output rate the card plays at, bit/s, without its own share.
double GetPlayBitsPerSecond(double dRateMbps)
{
    // E.g. 38 Mbit/s plays at 38,000,000 - 50,134 = 37,949,866 bit/s.
    return dRateMbps * 1000000.0 - SEND_TS_CARD_OVERHEAD_BPS;
}

} // namespace

double GetTSPlayRateBps(double dRateMbps)
{
    int32_t nCycles = 0;
    // Without a count the result is 0; e.g. a count of 189 divides the clock by 188 / 188 + 1 = 2.
    if (!GetASICycleCount(dRateMbps, &nCycles))
        return 0;
    // The card sends one byte per (cycles - 1) / 188 + 1 ticks of its clock.
    return ASI_CLOCK_HZ / ((nCycles - 1) / 188.0 + 1.0);
}

unsigned int GetTSPacketSendCount(double dRateMbps)
{
    // E.g. 38 Mbit/s gives 37,949,866 / 1504 x 9 / 100 ≈ 2270.94, so 2270 packets per round; a NaN
    // count fails the >= 1.0 test below and gives 0.
    const double dCount = GetPlayBitsPerSecond(dRateMbps) / PACKET_BITS * 9 / 100;
    // Bounded well above any rate the card has, so the cast stays defined.
    if (!(dCount >= 1.0))
        return 0;
    return static_cast<unsigned int>(std::fmin(dCount, 1e9));
}

double GetTSOutputRateMbps(const GLOBAL_SETTING_INFO &globalSettingInfo)
{
    QString strRate;
    switch (globalSettingInfo.enuQAMType) {
    case QPSK_8PSK:
        strRate = globalSettingInfo.strQPSK8PSKValue;
        break;
    case OFDM:
        strRate = globalSettingInfo.strOFDMValue;
        break;
    case USER_SETTING:
        strRate = globalSettingInfo.strQAMUserSetttingValue;
        break;
    default:
        strRate = GetQAMValue(globalSettingInfo.enuQAMType);
        break;
    }
    bool bOk = false;
    const double dRate = strRate.toDouble(&bOk);
    return bOk ? dRate : 0.0;
}

SEND_TS_RATE_CHECK CheckTSOutputRate(double dRateMbps, int nPrograms)
{
    // The checks run in this order, so a rate failing several reports the first.
    int32_t nCycles = 0;
    if (!GetASICycleCount(dRateMbps, &nCycles))
        return SEND_TS_RATE_NOT_SENDABLE;
    const unsigned int nCount = GetTSPacketSendCount(dRateMbps);
    // The tables alone take nPrograms + 4 slots, so at least one stream slot must remain;
    // comparing as long long keeps a negative nPrograms from becoming a huge unsigned value.
    if (static_cast<long long>(nCount) <= static_cast<long long>(nPrograms) + SEND_TS_FIXED_TABLE_SLOTS)
        return SEND_TS_RATE_TOO_SMALL;
    // Free units never exceed 255, so a round needing 256 could never be written; 2270 packets
    // span 105 units and need max(106, 117, 46) = 117.
    if (GetRoundMinFreeUnits(GetRoundUnits(nCount)) >= SEND_TS_RING_UNITS)
        return SEND_TS_RATE_ROUND_TOO_BIG;
    return SEND_TS_RATE_OK;
}

const char *GetTSOutputRateCheckText(SEND_TS_RATE_CHECK enuCheck)
{
    switch (enuCheck) {
    case SEND_TS_RATE_OK:
        return "the card can send it";
    case SEND_TS_RATE_NOT_SENDABLE:
        return "the card has no output speed for it";
    case SEND_TS_RATE_TOO_SMALL:
        return "a 90 ms round has no room for the programs' tables";
    case SEND_TS_RATE_ROUND_TOO_BIG:
        return "a 90 ms round does not fit the card's output memory";
    }
    return "unknown";
}

int GetRingFreeUnits(int nCardUnit, unsigned long lWriteOffset)
{
    // E.g. card at unit 10 and write offset in unit 200 give 10 - 200 + 255 = 65 free units.
    const int nWriteUnit = static_cast<int>((lWriteOffset % SEND_TS_RING_BYTES) / SEND_TS_RING_UNIT_BYTES);
    if (nCardUnit > nWriteUnit)
        return nCardUnit - nWriteUnit;
    return nCardUnit - nWriteUnit + SEND_TS_RING_UNITS - 1;
}

int GetRoundUnits(unsigned int nCount)
{
    const uint64_t nBytes = static_cast<uint64_t>(nCount) * MUX_PACKET_SIZE;
    // Rounded up: 2270 x 188 = 426,760 bytes span 105 units; the cap keeps the int result defined
    // for absurd counts.
    const uint64_t nUnits = (nBytes + SEND_TS_RING_UNIT_BYTES - 1) / SEND_TS_RING_UNIT_BYTES;
    return static_cast<int>(std::min<uint64_t>(nUnits, 1u << 30));
}

int GetRoundMinFreeUnits(int nRoundUnits)
{
    return std::max({nRoundUnits + 1, SEND_TS_MIN_FREE_UNITS, SEND_TS_RING_UNITS - 2 * nRoundUnits});
}

bool IsRoundRoomAvailable(int nFreeUnits, int nRoundUnits)
{
    return nFreeUnits >= GetRoundMinFreeUnits(nRoundUnits);
}

unsigned int GetSendTSWaitMs(int nFreeUnits, int nRoundUnits, double dRateMbps)
{
    // E.g. 10 units missing at 38 Mbit/s need 327,680 bits / 37,949.866 bits per ms ≈ 8.6, so the
    // wait is 9 ms.
    const int nMissing = GetRoundMinFreeUnits(nRoundUnits) - nFreeUnits;
    if (nMissing <= 0)
        return 0;
    const double dBitsPerMs = GetPlayBitsPerSecond(dRateMbps) / 1000.0;
    // A rate at or below the card's share, or NaN, gives nothing to divide by, so the sender waits
    // one whole round.
    if (!(dBitsPerMs > 0.0))
        return SEND_TS_ROUND_MS;
    const double dMs = std::ceil(static_cast<double>(nMissing) * SEND_TS_RING_UNIT_BYTES * 8 / dBitsPerMs);
    return static_cast<unsigned int>(std::clamp(dMs, 1.0, static_cast<double>(SEND_TS_ROUND_MS)));
}

double GetStatMuxIncreaseStep(unsigned int nPackSum, unsigned int nCount, unsigned int *pnLastLeftPackSum)
{
    if (nCount >= nPackSum) {
        *pnLastLeftPackSum = 0;
        return 0.0;
    }
    const unsigned int nLeft = nPackSum - nCount;
    double dStep = 0.0;
    // A shrinking backlog takes no step but still becomes the reference for the next round.
    if (nLeft >= *pnLastLeftPackSum) {
        for (const STAT_MUX_STEP &step : INCREASE_STEPS) {
            // E.g. nCount 2000 and nPackSum 3300 leave 1300; the thresholds 5000 and 1600 are not
            // reached but 1200 is, so the step is 0.2.
            if (static_cast<int64_t>(step.dShare * nCount) <= static_cast<int64_t>(nLeft)) {
                dStep = step.dStep;
                break;
            }
        }
    }
    *pnLastLeftPackSum = nLeft;
    return dStep;
}

double GetStatMuxDecreaseStep(uint64_t nTotalBytes, uint64_t nNullBytes)
{
    for (const STAT_MUX_STEP &step : DECREASE_STEPS) {
        // E.g. 400,000 bytes with 125,000 null: 140,000 is not reached, 120,000 is, so the step is
        // 0.2.
        if (static_cast<uint64_t>(step.dShare * static_cast<double>(nTotalBytes)) <= nNullBytes)
            return step.dStep;
    }
    return 0.0;
}

double ApplyStatMuxIncrease(double dCoeff, double dStep)
{
    return BoundQPRegulationCoeff(dCoeff + dStep);
}

double ApplyStatMuxDecrease(double dCoeff, double dStep)
{
    const double dLowered = dCoeff - dStep;
    // A step that would reach or pass the floor is not taken in part: the coefficient stays where
    // it was.
    return dLowered > QP_REGULATION_COEFF_FLOOR ? dLowered : dCoeff;
}

bool IsOverfillWarning(unsigned int nPackSum, unsigned int nCount)
{
    // Truncated to whole packets: with 2270 per round the warning starts at 10,215 packets.
    return static_cast<int64_t>(OVERFILL_WARNING_ROUNDS * nCount) <= static_cast<int64_t>(nPackSum);
}

bool IsOverfillClear(unsigned int nPackSum, unsigned int nCount)
{
    // The product is 64-bit, so ten times a large count cannot wrap; 2270 per round clears from
    // 22,700 packets on.
    return OVERFILL_CLEAR_ROUNDS * nCount <= nPackSum;
}

CTSRateMeter::CTSRateMeter() : m_bStarted(false), m_nNotedMs(0), m_nBytes(0)
{
}

void CTSRateMeter::Reset()
{
    m_bStarted = false;
    m_nNotedMs = 0;
    m_nBytes = 0;
}

bool CTSRateMeter::AddRound(uint64_t nNowMs, uint64_t nBytes, double *pdRateMbps)
{
    // A clock going back would make the unsigned elapsed time wrap, so the sum restarts instead.
    if (!m_bStarted || nNowMs < m_nNotedMs) {
        // The first round, or a clock that went back: start again from here.
        m_bStarted = true;
        m_nNotedMs = nNowMs;
        m_nBytes = nBytes;
        return false;
    }
    const uint64_t nElapsedMs = nNowMs - m_nNotedMs;
    if (nElapsedMs < SEND_TS_RATE_REPORT_MS) {
        m_nBytes += nBytes;
        return false;
    }
    // E.g. 4,275,000 bytes over 1000 ms give 34.2 Mbit/s; the reporting round's own bytes are not
    // in this sum but open the next one.
    const double dRate = static_cast<double>(m_nBytes) * 8 / 1000000.0 / (static_cast<double>(nElapsedMs) / 1000.0);
    *pdRateMbps = std::round(dRate * 10) / 10;
    m_nNotedMs = nNowMs;
    m_nBytes = nBytes;
    return true;
}
