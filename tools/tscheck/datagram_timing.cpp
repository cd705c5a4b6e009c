/*
 * Measures how captured UDP or RTP datagrams carrying transport packets arrived.
 * FollowDatagramClocks runs first and scans every datagram's packets for PCRs and time-base
 * restarts. For RTP it also compares the header time stamp with the first PCR. The gaps, mean
 * rate, bursts and quantiles then come from arrival times and sizes alone. The set of PIDs seen
 * starting a PES grows across datagrams in arrival order, so each datagram is judged with what
 * earlier ones showed.
 */
#include "tools/tscheck/datagram_timing.h"

#include "tools/tscheck/ts_check.h"

#include <algorithm>
#include <set>
#include <sstream>

namespace {

const size_t PACKET_SIZE = 188;
const double HALF_MS_US = 500;

// Nearest rank on an already sorted vector, rounding dQ*(n-1); with 101 gaps, dQ 0.99 picks index
// 99, the second largest. An empty vector gives 0.
double Quantile(const std::vector<double> &vecSorted, double dQ)
{
    if (vecSorted.empty())
        return 0;
    const size_t nAt = static_cast<size_t>(dQ * static_cast<double>(vecSorted.size() - 1) + 0.5);
    return vecSorted[std::min(nAt, vecSorted.size() - 1)];
}

// What a datagram's packets tell of their clock: the first PCR on the PCR
// PID, and whether a PCR announcing a new time base came after a packet that
// carried time. Packets carry time on the PCR PID and on the PIDs in
// *psetTimedPIDs, the PIDs seen so far beginning a PES; tables and null
// packets carry none, so a restart's tables may come before its first PCR.
typedef struct tagDatagramClock {
    bool bPCR = false;
    int64_t llPCR = 0;
    bool bSpansTimeBases = false;
} DATAGRAM_CLOCK;

DATAGRAM_CLOCK ReadDatagramClock(const uint8_t *pData, size_t nSize, int nPCRPID, std::set<int> *psetTimedPIDs)
{
    DATAGRAM_CLOCK clock;
    bool bTimeBefore = false;
    // Only whole 188-byte packets at multiples of 188 from the payload start are looked at; a
    // trailing partial packet and any packet without the sync byte are passed over.
    for (size_t nAt = 0; nAt + PACKET_SIZE <= nSize; nAt += PACKET_SIZE) {
        const uint8_t *p = pData + nAt;
        if (0x47 != p[0])
            continue;
        const int nPID = ((p[1] & 0x1F) << 8) | p[2];
        const bool bAdaptation = 0 != (p[3] & 0x20);
        // The payload begins after the 4-byte header and, when present, the adaptation field's
        // length byte and its body.
        const size_t nPayload = 4 + (bAdaptation ? 1 + static_cast<size_t>(p[4]) : 0);
        // A unit-start packet whose payload opens with the 00 00 01 prefix marks its PID as timed
        // for this and every later datagram.
        if ((p[1] & 0x40) && (p[3] & 0x10) && nPayload + 3 <= PACKET_SIZE && 0 == p[nPayload] &&
            0 == p[nPayload + 1] && 1 == p[nPayload + 2])
            psetTimedPIDs->insert(nPID);
        // A PCR needs an adaptation field of at least 7 bytes with the PCR flag set. Only the
        // first PCR in a datagram is kept, but every PCR is checked for the discontinuity
        // indicator.
        if (nPCRPID == nPID && bAdaptation && p[4] >= 7 && (p[5] & 0x10)) {
            // The indicator counts only if an earlier packet in the same datagram carried time, so
            // a datagram that opens with the new base's PCR, or has only tables before it, is not
            // a span.
            clock.bSpansTimeBases = clock.bSpansTimeBases || (bTimeBefore && (p[5] & 0x80));
            if (!clock.bPCR)
                clock.llPCR = ReadPCRField(p + 6);
            clock.bPCR = true;
        }
        // Updated after the PCR check so that a packet's own PCR is not counted as time before
        // itself.
        bTimeBefore = bTimeBefore || nPCRPID == nPID || psetTimedPIDs->count(nPID) > 0;
    }
    return clock;
}

// Counts the datagrams that span a new time base and, for RTP (nHeaderBytes
// at least 8), follows the time stamps against the first PCR of the others.
void FollowDatagramClocks(const std::vector<ARRIVED_DATAGRAM> &vecDatagrams, size_t nHeaderBytes, int nPCRPID,
                          DATAGRAM_TIMING *pTiming)
{
    const int64_t STAMP_MODULUS = int64_t(1) << 32;
    std::set<int> setTimedPIDs;
    const ARRIVED_DATAGRAM *pLastWithPCR = nullptr;
    for (const ARRIVED_DATAGRAM &datagram : vecDatagrams) {
        // Datagrams shorter than their header are left out of both the PCR-gap and the RTP
        // figures.
        if (datagram.nSize < nHeaderBytes)
            continue;
        const DATAGRAM_CLOCK clock =
            ReadDatagramClock(datagram.pData + nHeaderBytes, datagram.nSize - nHeaderBytes, nPCRPID, &setTimedPIDs);
        if (clock.bPCR) {
            // The first datagram with a PCR has no predecessor and gives a gap of 0, so the
            // maximum stays 0 until a second one arrives; the end time is measured from the first
            // datagram of all.
            const double dGapUs =
                nullptr == pLastWithPCR ? 0 : static_cast<double>(datagram.llArrivalUs - pLastWithPCR->llArrivalUs);
            if (dGapUs > pTiming->dMaxPCRArrivalGapUs) {
                pTiming->dMaxPCRArrivalGapUs = dGapUs;
                pTiming->dMaxPCRArrivalGapEndS =
                    static_cast<double>(datagram.llArrivalUs - vecDatagrams.front().llArrivalUs) / 1e6;
            }
            pLastWithPCR = &datagram;
        }
        if (clock.bSpansTimeBases)
            ++pTiming->nSpanningTimeBases;
        // Datagrams with a header under 8 bytes (UDP), datagrams without a PCR and datagrams
        // spanning time bases add nothing to the RTP range.
        if (nHeaderBytes < 8 || !clock.bPCR || clock.bSpansTimeBases)
            continue;
        // Both on the 90 kHz clock, the PCR's 33 bits taken to the time
        // stamp's 32, the nearest signed difference.
        int64_t llBehind =
            ((clock.llPCR / 300) - static_cast<int64_t>(ReadRtpTimeStamp(datagram.pData))) % STAMP_MODULUS;
        // C++ % keeps the sign of the dividend, so negative results are lifted here: a PCR base of
        // 100 against a stamp of 4294967290 leaves -4294967190, lifted to 106, about 1.18 ms
        // behind.
        if (llBehind < 0)
            llBehind += STAMP_MODULUS;
        if (llBehind > STAMP_MODULUS / 2)
            llBehind -= STAMP_MODULUS;
        const double dBehindMs = static_cast<double>(llBehind) / 90.0;
        // The post-increment counts this datagram and, on the first one, seeds min and max from it
        // rather than from the zero defaults.
        const bool bFirst = 0 == pTiming->nRtpWithPCR++;
        pTiming->dRtpBehindPCRMinMs = bFirst ? dBehindMs : std::min(pTiming->dRtpBehindPCRMinMs, dBehindMs);
        pTiming->dRtpBehindPCRMaxMs = bFirst ? dBehindMs : std::max(pTiming->dRtpBehindPCRMaxMs, dBehindMs);
    }
}

} // namespace

uint32_t ReadRtpTimeStamp(const uint8_t *pDatagram)
{
    return (uint32_t(pDatagram[4]) << 24) | (uint32_t(pDatagram[5]) << 16) | (uint32_t(pDatagram[6]) << 8) |
           pDatagram[7];
}

DATAGRAM_TIMING AnalyseDatagramTiming(const std::vector<ARRIVED_DATAGRAM> &vecDatagrams, size_t nHeaderBytes,
                                      int nPCRPID)
{
    DATAGRAM_TIMING timing;
    timing.nDatagrams = vecDatagrams.size();
    FollowDatagramClocks(vecDatagrams, nHeaderBytes, nPCRPID, &timing);
    // With fewer than two datagrams there are no gaps, so only the count and the clock figures are
    // filled in.
    if (vecDatagrams.size() < 2)
        return timing;
    std::vector<double> vecGaps;
    size_t nBytes = 0;
    for (size_t i = 1; i < vecDatagrams.size(); ++i) {
        vecGaps.push_back(static_cast<double>(vecDatagrams[i].llArrivalUs - vecDatagrams[i - 1].llArrivalUs));
        // Counts the bytes of every datagram but the first, since the span starts at its arrival;
        // three 1316-byte datagrams 1 ms apart give 2632 bytes over 2 ms, which is 10.528 Mbit/s.
        nBytes += vecDatagrams[i].nSize;
    }
    const double dSpanUs = static_cast<double>(vecDatagrams.back().llArrivalUs - vecDatagrams.front().llArrivalUs);
    timing.dSeconds = dSpanUs / 1e6;
    timing.dMeanRateBps = dSpanUs > 0 ? static_cast<double>(nBytes) * 8.0 * 1e6 / dSpanUs : 0;
    // The whole span divided by the number of gaps, which equals the mean of the gaps.
    timing.dMeanGapUs = dSpanUs / static_cast<double>(vecGaps.size());
    size_t nRun = 1;
    size_t nRunBytes = vecDatagrams.front().nSize;
    size_t nBelowHalfMs = 0;
    size_t nHalfMsRun = 1;
    timing.nLargestHalfMsRun = 1;
    for (size_t i = 0; i < vecGaps.size(); ++i) {
        nBelowHalfMs += vecGaps[i] < HALF_MS_US ? 1 : 0;
        // Runs count datagrams, not gaps, so a run starts at 1 and a single short gap makes 2.
        nHalfMsRun = vecGaps[i] < HALF_MS_US ? nHalfMsRun + 1 : 1;
        timing.nLargestHalfMsRun = std::max(timing.nLargestHalfMsRun, nHalfMsRun);
        // A burst continues while each gap is under a quarter of the mean gap, and its bytes
        // include the datagram that opened it; ten 1316-byte datagrams at 10.528 Mbit/s last 10
        // ms.
        if (vecGaps[i] < timing.dMeanGapUs / 4) {
            ++nRun;
            nRunBytes += vecDatagrams[i + 1].nSize;
        } else {
            nRun = 1;
            nRunBytes = vecDatagrams[i + 1].nSize;
        }
        if (nRun > timing.nLargestBurst) {
            timing.nLargestBurst = nRun;
            timing.dLargestBurstMs =
                timing.dMeanRateBps > 0 ? static_cast<double>(nRunBytes) * 8.0 * 1000.0 / timing.dMeanRateBps : 0;
        }
    }
    timing.dShareBelowHalfMs = static_cast<double>(nBelowHalfMs) / static_cast<double>(vecGaps.size());
    // Sorting happens only after the loops that need arrival order; the largest gap is then the
    // last element.
    std::sort(vecGaps.begin(), vecGaps.end());
    timing.dGapP1Us = Quantile(vecGaps, 0.01);
    timing.dGapP10Us = Quantile(vecGaps, 0.10);
    timing.dGapP50Us = Quantile(vecGaps, 0.50);
    timing.dGapP90Us = Quantile(vecGaps, 0.90);
    timing.dGapP99Us = Quantile(vecGaps, 0.99);
    timing.dMaxGapUs = vecGaps.back();
    return timing;
}

std::string FormatDatagramTiming(const DATAGRAM_TIMING &timing)
{
    std::ostringstream os;
    // Every floating figure in the text is printed to four significant digits.
    os.precision(4);
    os << "datagrams " << timing.nDatagrams << " in " << timing.dSeconds << " s, mean rate "
       << timing.dMeanRateBps / 1e6 << " Mbit/s\nspacing (us): mean " << timing.dMeanGapUs << ", p1 "
       << timing.dGapP1Us << ", p10 " << timing.dGapP10Us << ", median " << timing.dGapP50Us << ", p90 "
       << timing.dGapP90Us << ", p99 " << timing.dGapP99Us << ", largest " << timing.dMaxGapUs << "; below 0.5 ms "
       << 100.0 * timing.dShareBelowHalfMs << " %\nlargest burst " << timing.nLargestBurst << " datagrams ("
       << timing.dLargestBurstMs << " ms of the mean rate); longest run within 0.5 ms " << timing.nLargestHalfMsRun
       << " datagrams\n";
    // The RTP line appears only when at least one datagram was measured, so UDP reports leave it
    // out.
    if (timing.nRtpWithPCR > 0)
        os << "RTP time stamp behind the datagram's first PCR: " << timing.dRtpBehindPCRMinMs << " to "
           << timing.dRtpBehindPCRMaxMs << " ms over " << timing.nRtpWithPCR << " datagrams\n";
    os << "datagrams spanning a new time base: " << timing.nSpanningTimeBases << "\n";
    os << "largest interval between datagrams carrying a PCR: " << timing.dMaxPCRArrivalGapUs / 1000.0
       << " ms, ending " << timing.dMaxPCRArrivalGapEndS << " s after the first datagram\n";
    return os.str();
}
