/*
 * Follows each program's clock through its PCRs, and each elementary stream's PES time stamps,
 * writing the figures into the report's programs. SetProgram, SetPCRPID and SetStream come from
 * the PAT and PMTs and must come first: PCRs and units on PIDs not registered by them are ignored.
 * OnPCR advances the clock state of every program that takes its PCR from that PID. OnUnit
 * measures a unit's decode stamp against the stream's previous one and against the clock
 * interpolated to the unit's packet. A discontinuity reaches the streams through a per-program
 * counter, which each stream compares with the count it last saw.
 */
#include "tools/tscheck/ts_check_timing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace {

// PTS and DTS are 33-bit fields; the 27 MHz clock is that base times 300, so it wraps at 300 times
// the stamp modulus.
const int64_t STAMP_MODULUS = int64_t(1) << 33;
const int64_t CLOCK_MODULUS = STAMP_MODULUS * 300;
const int64_t CLOCK_TICKS_PER_STAMP_TICK = 300;
const double CLOCK_HZ = 27000000.0;
const int PACKET_BITS = 188 * 8;

// Brings llA - llB into [0, modulus), then maps anything above half the modulus to a negative
// value. Example with the stamp modulus 8589934592: A = 10, B = 8589934590 gives -8589934580, plus
// the modulus is 12, so a stamp that wrapped counts as 12 ticks forward.
int64_t NearestDifference(int64_t llA, int64_t llB, int64_t llModulus)
{
    int64_t llDiff = (llA - llB) % llModulus;
    if (llDiff < 0)
        llDiff += llModulus;
    return llDiff > llModulus / 2 ? llDiff - llModulus : llDiff;
}

// A count summed over a map's values: a counter member, or a count function.
template <typename MAP, typename COUNT>
int SumOver(const MAP &map, COUNT count)
{
    int nCount = 0;
    // std::invoke lets count be either a data-member pointer (nJumps) or a const member function
    // (MissingAudioFrameCount), applied to each mapped value.
    for (const auto &entry : map)
        nCount += std::invoke(count, entry.second);
    return nCount;
}

} // namespace

int64_t StampDifference(int64_t llA, int64_t llB)
{
    return NearestDifference(llA, llB, STAMP_MODULUS);
}

int64_t ClockDifference(int64_t llA, int64_t llB)
{
    return NearestDifference(llA, llB, CLOCK_MODULUS);
}

bool IsVideoStreamType(int nStreamType)
{
    // Any stream_type missing from both lists is neither video nor audio, so GetAudioStartMs skips
    // it.
    return 0x01 == nStreamType || 0x02 == nStreamType || 0x10 == nStreamType || 0x1B == nStreamType ||
           0x24 == nStreamType;
}

bool IsAudioStreamType(int nStreamType)
{
    return 0x03 == nStreamType || 0x04 == nStreamType || 0x0F == nStreamType || 0x11 == nStreamType;
}

CTSTimingTracker::CTSTimingTracker(const TS_CHECK_OPTIONS &options, TS_CHECK_REPORT *pReport)
    : m_Options(options), m_pReport(pReport)
{
}

void CTSTimingTracker::SetProgram(int nProgram, int nPMTPID)
{
    m_pReport->mapPrograms[nProgram].nPMTPID = nPMTPID;
}

void CTSTimingTracker::SetPCRPID(int nProgram, int nPCRPID)
{
    TS_PROGRAM_TIMING &program = m_pReport->mapPrograms[nProgram];
    // A PMT that repeats an unchanged PCR PID returns here, so the program is not pushed onto the
    // PID's list twice.
    if (program.nPCRPID == nPCRPID)
        return;
    if (program.nPCRPID >= 0) {
        // The program comes off its old PCR PID's list first; otherwise PCRs on the old PID would
        // still drive its clock.
        std::vector<int> &vecPrograms = m_mapPCRPrograms[program.nPCRPID];
        vecPrograms.erase(std::remove(vecPrograms.begin(), vecPrograms.end(), nProgram), vecPrograms.end());
    }
    program.nPCRPID = nPCRPID;
    m_mapPCRPrograms[nPCRPID].push_back(nProgram);
}

void CTSTimingTracker::SetStream(int nProgram, int nPID, int nStreamType)
{
    m_pReport->mapPrograms[nProgram].mapStreams[nPID].nStreamType = nStreamType;
    // A PID listed in two programs' PMTs ends up tracked under whichever program came last.
    m_mapStreams[nPID].nProgram = nProgram;
}

int64_t CTSTimingTracker::PacketsToClock(int64_t llPackets) const
{
    // Packets times 1504 bits, over the rate, in 27 MHz ticks. Example: at 2,000,000 bit/s one
    // packet is 1504 × 27e6 / 2e6 = 20304 ticks. Only called when dRateBps > 0.
    return static_cast<int64_t>(std::llround(static_cast<double>(llPackets) * PACKET_BITS * CLOCK_HZ / m_Options.dRateBps));
}

bool CTSTimingTracker::ClockAt(const CLOCK_STATE &clock, size_t nPacket, int64_t *pllPCR) const
{
    if (!clock.bHavePCR)
        return false;
    *pllPCR = clock.llLastPCR;
    // Without a known rate the clock stays at the last PCR until the next PCR arrives.
    if (m_Options.dRateBps > 0)
        *pllPCR += PacketsToClock(static_cast<int64_t>(nPacket - clock.nLastPacket));
    return true;
}

void CTSTimingTracker::OnPCR(int nPID, size_t nPacket, int64_t llPCR, bool bDiscontinuity)
{
    const auto it = m_mapPCRPrograms.find(nPID);
    if (it == m_mapPCRPrograms.end())
        return;
    // One PID can carry the clock for several programs; each of them counts the PCR, so the
    // report's total counts it once per program.
    for (int nProgram : it->second) {
        TS_PROGRAM_TIMING &program = m_pReport->mapPrograms[nProgram];
        CLOCK_STATE &clock = m_mapClocks[nProgram];
        ++program.nPCRCount;
        ++m_pReport->nPCRCount;
        // The indicator on a program's first PCR (a started program's)
        // announces no change of time base: there was none before.
        if (bDiscontinuity && clock.bHavePCR) {
            ++program.nDiscontinuities;
            ++clock.nDiscontinuities;
            clock.bHaveReference = false;
        } else if (clock.bHavePCR) {
            const int64_t llStep = ClockDifference(llPCR, clock.llLastPCR);
            if (llStep < 0) {
                ++program.nPCRBackwards;
                ++m_pReport->nPCRBackwards;
            } else {
                // Gaps are kept in 90 kHz ticks (27 MHz step / 300). nPCRCount was already
                // incremented, so nMaxPCRGapAt numbers the PCR that closed the gap.
                if (llStep / CLOCK_TICKS_PER_STAMP_TICK > program.llMaxPCRGapTicks) {
                    program.llMaxPCRGapTicks = llStep / CLOCK_TICKS_PER_STAMP_TICK;
                    program.nMaxPCRGapAt = program.nPCRCount;
                    program.nMaxPCRGapPacket = nPacket;
                }
                m_pReport->llMaxPCRGapTicks = std::max(m_pReport->llMaxPCRGapTicks, program.llMaxPCRGapTicks);
            }
        }
        if (m_Options.dRateBps > 0) {
            // The reference is set on the first PCR and again after each discontinuity, which
            // cleared it. Example: a PCR 54000 ticks from its expected value is 54000 / 27000 = 2
            // ms off.
            if (!clock.bHaveReference) {
                clock.bHaveReference = true;
                clock.llReferencePCR = llPCR;
                clock.nReferencePacket = nPacket;
            }
            const int64_t llExpected =
                clock.llReferencePCR + PacketsToClock(static_cast<int64_t>(nPacket - clock.nReferencePacket));
            const double dErrorMs = std::fabs(static_cast<double>(ClockDifference(llPCR, llExpected))) / 27000.0;
            program.dMaxPCRPositionErrorMs = std::max(program.dMaxPCRPositionErrorMs, dErrorMs);
        }
        // The last PCR is replaced even after a backward step or a discontinuity, so the next step
        // is measured from the newest value.
        clock.bHavePCR = true;
        clock.llLastPCR = llPCR;
        clock.nLastPacket = nPacket;
    }
}

void CTSTimingTracker::OnUnit(int nPID, size_t nPacket, int64_t llPTS, int64_t llDTS,
                              const AUDIO_PAYLOAD_TIME *pPrevious)
{
    const auto it = m_mapStreams.find(nPID);
    // Units on PIDs not in any PMT, and units without a PTS, change nothing.
    if (it == m_mapStreams.end() || llPTS < 0)
        return;
    STREAM_STATE &state = it->second;
    TS_STREAM_TIMING &stream = m_pReport->mapPrograms[state.nProgram].mapStreams[nPID];
    const CLOCK_STATE &clock = m_mapClocks[state.nProgram];
    ++stream.nUnits;
    if (stream.llFirstPTS < 0)
        stream.llFirstPTS = llPTS;
    // A discontinuity since the last unit starts a new time base.
    const bool bNewTimeBase = state.nDiscontinuitiesSeen != clock.nDiscontinuities;
    // Comparing counts rather than clearing a flag lets every stream of the program notice the
    // same discontinuity on its own next unit.
    state.nDiscontinuitiesSeen = clock.nDiscontinuities;
    const int64_t llDecode = llDTS >= 0 ? llDTS : llPTS;
    if (state.bHaveStamp && !bNewTimeBase) {
        const int64_t llStep = StampDifference(llDecode, state.llLastStamp);
        // A step of zero also counts, since the decode stamp did not move forward.
        if (llStep <= 0)
            ++stream.nBackwards;
        stream.llMaxStepTicks = std::max(stream.llMaxStepTicks, llStep);
        // Example: the previous unit's frames play 5760 ticks in frames of 1920; a step of 9600
        // rounds (9600 - 5760) / 1920 = 2 frames missing. An excess under half a frame rounds to
        // 0.
        if (nullptr != pPrevious && pPrevious->llFrameTicks > 0 && llStep > pPrevious->llTicks) {
            // Half a frame either way is the jitter of the stamps, not a frame.
            stream.nMissingFrames += static_cast<int>(std::llround(
                static_cast<double>(llStep - pPrevious->llTicks) / static_cast<double>(pPrevious->llFrameTicks)));
        }
    }
    state.bHaveStamp = true;
    state.llLastStamp = llDecode;
    int64_t llClock = 0;
    // The stamp checks above run even before the first PCR; only the lead needs a clock.
    if (!ClockAt(clock, nPacket, &llClock))
        return;
    // The clock is cut to 90 kHz before the wrap-aware difference. Example: DTS 180000 against a
    // clock of 45,000,000 (150000 at 90 kHz) leads by 30000 ticks.
    const int64_t llLead = StampDifference(llDecode, llClock / CLOCK_TICKS_PER_STAMP_TICK);
    // A jump is a change in lead, not the lead itself, so a constant offset passes. With the
    // default 27000, leads of 30000 then 60000 differ by 30000 and count as one jump.
    if (state.bHaveLead && !bNewTimeBase && std::llabs(llLead - state.llLastLead) > m_Options.llJumpTicks)
        ++stream.nJumps;
    state.bHaveLead = true;
    state.llLastLead = llLead;
    if (llLead > m_Options.llMaxLeadTicks)
        ++stream.nFarAhead;
    // The extremes start at INT64_MAX/INT64_MIN and stay there when no unit arrived after a PCR.
    stream.llMinLeadTicks = std::min(stream.llMinLeadTicks, llLead);
    stream.llMaxLeadTicks = std::max(stream.llMaxLeadTicks, llLead);
}

bool TS_PROGRAM_TIMING::GetAudioStartMs(double *pdMs) const
{
    int64_t llVideo = -1;
    int64_t llAudio = -1;
    // Streams come in ascending PID order, so the lowest PID of each kind wins, not the first to
    // arrive. Example: audio 90900 and video 90000 give +10 ms.
    for (const auto &entry : mapStreams) {
        const TS_STREAM_TIMING &stream = entry.second;
        if (stream.llFirstPTS < 0)
            continue;
        if (IsVideoStreamType(stream.nStreamType) && llVideo < 0)
            llVideo = stream.llFirstPTS;
        else if (IsAudioStreamType(stream.nStreamType) && llAudio < 0)
            llAudio = stream.llFirstPTS;
    }
    if (llVideo < 0 || llAudio < 0)
        return false;
    *pdMs = static_cast<double>(StampDifference(llAudio, llVideo)) / 90.0;
    return true;
}

int TS_PROGRAM_TIMING::JumpCount() const
{
    return SumOver(mapStreams, &TS_STREAM_TIMING::nJumps);
}

int TS_PROGRAM_TIMING::StampBackwardsCount() const
{
    return SumOver(mapStreams, &TS_STREAM_TIMING::nBackwards);
}

int TS_PROGRAM_TIMING::FarAheadCount() const
{
    return SumOver(mapStreams, &TS_STREAM_TIMING::nFarAhead);
}

int TS_PROGRAM_TIMING::MissingAudioFrameCount() const
{
    return SumOver(mapStreams, &TS_STREAM_TIMING::nMissingFrames);
}

int TS_CHECK_REPORT::MissingAudioFrameCount() const
{
    return SumOver(mapPrograms, &TS_PROGRAM_TIMING::MissingAudioFrameCount);
}

int TS_CHECK_REPORT::FarAheadCount() const
{
    return SumOver(mapPrograms, &TS_PROGRAM_TIMING::FarAheadCount);
}

// Far-ahead units and missing audio frames are counted separately, by FarAheadCount and
// MissingAudioFrameCount.
int TS_CHECK_REPORT::TimingErrorCount() const
{
    int nCount = 0;
    for (const auto &entry : mapPrograms)
        nCount += entry.second.nPCRBackwards + entry.second.JumpCount() + entry.second.StampBackwardsCount();
    return nCount;
}

double TS_CHECK_REPORT::MaxPCRPositionErrorMs() const
{
    // Stays 0 when no rate was given, since no program's position error was computed.
    double dMax = 0;
    for (const auto &entry : mapPrograms)
        dMax = std::max(dMax, entry.second.dMaxPCRPositionErrorMs);
    return dMax;
}
