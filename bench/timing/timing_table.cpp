/*
 * Judges and prints timing results. Summarise folds every program of a transport-stream check
 * report into one set of worst-case figures. MeetsTimingLimits tests those figures, or an RTMP
 * recording's figures, against fixed limits. The row formatter reruns that judgement to print a
 * table line with its verdict. SetBusyLimits sets a process-wide flag that loosens several checks,
 * so it must be called before any result is judged.
 */
#include "timing_table.h"

#include "tools/tscheck/ts_check_timing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Largest allowed gap between PCRs. The busy limits raise it to BUSY_PCR_INTERVAL_MAX_MS.
const double PCR_INTERVAL_MAX_MS = 40.0;
const double BUSY_PCR_INTERVAL_MAX_MS = 100.0;
// With every CPU busy: the encoder falls behind, and a new time base
// (announced) or a lead that moves as the encoder catches up is its right,
// and so is audio its starved encoder delivered after its time.
bool g_bBusyLimits = false;
// How far a PCR may sit from its byte position at the multiplex's play rate.
const double PCR_POSITION_MAX_MS = 1.0;
const double AUDIO_START_MAX_MS = 100.0;
// RTP video clock, with ±5% allowed: 85.5 to 94.5 kHz passes.
const double RTP_CLOCK_HZ = 90000.0;
const double RTP_CLOCK_TOLERANCE = 0.05;

// The figures of all programs of a report together.
typedef struct tagTimingFigures {
    double dMaxPCRGapMs = 0;
    double dMaxPositionMs = 0;
    int nDiscontinuities = 0;
    int nJumps = 0;
    int nBackwards = 0; // PCRs and decode stamps
    int nPrograms = 0;
    int nProgramsWithAudio = 0;
    double dWorstAudioStartMs = 0; // farthest from the video start
    double dMinLeadMs = 0;
    double dMaxLeadMs = 0;
    double dLargestVideoStepMs = 0;
    double dLargestAudioStepMs = 0;
} TIMING_FIGURES;

// Ticks are divided by 90 to get milliseconds on the 90 kHz clock, so 3600 ticks is 40 ms. Every
// figure is the worst over all programs and streams, and counts are summed. An empty report leaves
// everything at 0.
TIMING_FIGURES Summarise(const TS_CHECK_REPORT &report)
{
    TIMING_FIGURES figures;
    bool bLead = false;
    for (const auto &entry : report.mapPrograms) {
        const TS_PROGRAM_TIMING &program = entry.second;
        ++figures.nPrograms;
        figures.dMaxPCRGapMs = std::max(figures.dMaxPCRGapMs, program.llMaxPCRGapTicks / 90.0);
        figures.dMaxPositionMs = std::max(figures.dMaxPositionMs, program.dMaxPCRPositionErrorMs);
        figures.nDiscontinuities += program.nDiscontinuities;
        figures.nJumps += program.JumpCount();
        figures.nBackwards += program.nPCRBackwards + program.StampBackwardsCount();
        double dStartMs = 0;
        if (program.GetAudioStartMs(&dStartMs)) {
            ++figures.nProgramsWithAudio;
            // Keeps the signed value farthest from zero, so -120 ms wins over +80 ms.
            if (std::fabs(dStartMs) > std::fabs(figures.dWorstAudioStartMs))
                figures.dWorstAudioStartMs = dStartMs;
        }
        for (const auto &stream : program.mapStreams) {
            const TS_STREAM_TIMING &timing = stream.second;
            // Any stream type that is not video counts as audio.
            double &dStep = IsVideoStreamType(timing.nStreamType) ? figures.dLargestVideoStepMs : figures.dLargestAudioStepMs;
            dStep = std::max(dStep, timing.llMaxStepTicks / 90.0);
            // A stream whose minimum lead exceeds its maximum has no lead measured and is skipped.
            if (timing.llMinLeadTicks > timing.llMaxLeadTicks)
                continue;
            // bLead makes the first measured stream seed both bounds. Otherwise the 0 starting
            // values would stretch the range.
            figures.dMinLeadMs = bLead ? std::min(figures.dMinLeadMs, timing.llMinLeadTicks / 90.0) : timing.llMinLeadTicks / 90.0;
            figures.dMaxLeadMs = bLead ? std::max(figures.dMaxLeadMs, timing.llMaxLeadTicks / 90.0) : timing.llMaxLeadTicks / 90.0;
            bLead = true;
        }
    }
    return figures;
}

// Records only the first failing reason and passes bFails through. Callers write Fails(...) ||
// bFailed so that every check is still evaluated; with bFailed first, a single failure would skip
// the remaining checks.
bool Fails(bool bFails, const char *pszWhy, std::string *pstrWhy)
{
    if (bFails && pstrWhy->empty())
        *pstrWhy = pszWhy;
    return bFails;
}

bool MeetsRtmpLimits(const TIMING_RESULT &result, std::string *pstrWhy)
{
    const FLV_TIMING &flv = result.flv;
    bool bFailed = Fails(0 == flv.nVideoTags || 0 == flv.nAudioTags, "nothing recorded", pstrWhy);
    // Allows one frame's duration per B frame plus one.
    bFailed = Fails(flv.nMaxCTOffsetMs > (TIMING_B_FRAMES + 1) * TIMING_FRAME_MS, "composition offset", pstrWhy) || bFailed;
    // Sequence headers and onMetaData must carry time stamp 0. -1, meaning none was seen, fails
    // too.
    bFailed = Fails(0 != flv.llHeaderTimeMs, "header time stamp", pstrWhy) || bFailed;
    bFailed = Fails(std::llabs(flv.llAudioStartMs) > AUDIO_START_MAX_MS, "audio start", pstrWhy) || bFailed;
    return !bFailed;
}

} // namespace

// Nothing resets the flag, so it holds for the rest of the process.
void SetBusyLimits()
{
    g_bBusyLimits = true;
}

bool MeetsTimingLimits(const TIMING_RUN &run, const TIMING_RESULT &result, std::string *pstrWhy)
{
    // Cleared so that Fails can record this result's first reason.
    pstrWhy->clear();
    if (!result.strError.empty()) {
        *pstrWhy = result.strError;
        return false;
    }
    if (TIMING_RTMP == run.enuOutput)
        return MeetsRtmpLimits(result, pstrWhy);
    const TS_CHECK_REPORT &report = result.report;
    const TIMING_FIGURES figures = Summarise(report);
    // The multiplex and a mixed run expect VIDEO_DEVICE_NUM programs, since a mixed run's own
    // result is its multiplex. Every other output expects one.
    const int nExpectedPrograms = TIMING_MUX == run.enuOutput || TIMING_MIXED == run.enuOutput ? VIDEO_DEVICE_NUM : 1;
    bool bFailed = Fails(figures.nPrograms != nExpectedPrograms || figures.nProgramsWithAudio != nExpectedPrograms,
                         "programs or their audio missing", pstrWhy);
    bFailed = Fails(0 != report.ErrorCount(), "stream structure", pstrWhy) || bFailed;
    // Under busy limits only backward PCRs and stamps count and forward jumps are allowed.
    // Otherwise every timing error the report counts fails.
    bFailed = Fails(0 != (g_bBusyLimits ? figures.nBackwards : report.TimingErrorCount()), "jump or step back",
                    pstrWhy) ||
              bFailed;
    // A restarted channel announces its new clock.
    bFailed = Fails(!g_bBusyLimits && FAULT_FORMAT_CHANGE != run.enuFault && 0 != figures.nDiscontinuities,
                    "discontinuity", pstrWhy) ||
              bFailed;
    const double dPCRIntervalMaxMs = g_bBusyLimits ? BUSY_PCR_INTERVAL_MAX_MS : PCR_INTERVAL_MAX_MS;
    bFailed = Fails(figures.dMaxPCRGapMs > dPCRIntervalMaxMs, "PCR interval", pstrWhy) || bFailed;
    bFailed = Fails(figures.dMaxPositionMs > PCR_POSITION_MAX_MS, "PCR off its position", pstrWhy) || bFailed;
    bFailed = Fails(std::fabs(figures.dWorstAudioStartMs) > AUDIO_START_MAX_MS, "audio start", pstrWhy) || bFailed;
    // A negative lead means a unit arrived after its time. Only the busy limits allow it.
    bFailed = Fails(!g_bBusyLimits && figures.dMinLeadMs < 0, "units after their time", pstrWhy) || bFailed;
    // Applies under busy limits too.
    bFailed = Fails(0 != report.FarAheadCount(), "units over 1 s ahead of the PCR", pstrWhy) || bFailed;
    // The time stamps follow the program clock: over the run where it kept
    // one time base, and always against the PCRs the datagrams carry.
    if (TIMING_RTP == run.enuOutput && 0 == figures.nDiscontinuities)
        bFailed = Fails(std::fabs(result.dRtpClockHz / RTP_CLOCK_HZ - 1) > RTP_CLOCK_TOLERANCE, "RTP clock", pstrWhy) ||
                  bFailed;
    // The RTP stamps must trail the carried PCRs by 0 to 1000 ms.
    if (TIMING_RTP == run.enuOutput)
        bFailed = Fails(result.datagrams.dRtpBehindPCRMinMs < 0 || result.datagrams.dRtpBehindPCRMaxMs > 1000,
                        "RTP time stamp off the PCR", pstrWhy) ||
                  bFailed;
    // A datagram carries data of one time base only, UDP and RTP alike.
    bFailed = Fails(0 != result.datagrams.nSpanningTimeBases, "datagram spans a new time base", pstrWhy) || bFailed;
    return !bFailed;
}

std::string FormatTimingHeader(bool bRtmp)
{
    if (bRtmp)
        return "run                    s  video  audio  CT offset max  headers at  audio start  result\n";
    return "run                    s  CPU  programs  MB     PCR max  PCR vs pos  jumps  back  disc  audio start"
           "  lead min..max       video/audio hole  left out  RTP clock  machine still/steal  still in PCR max  result\n";
}

// The verdict is recomputed, so it depends on whether SetBusyLimits was called before.
std::string FormatTimingRow(const TIMING_RUN &run, const TIMING_RESULT &result)
{
    std::string strWhy;
    const bool bOk = MeetsTimingLimits(run, result, &strWhy);
    const std::string strVerdict = bOk ? "ok" : "FAIL (" + strWhy + ")";
    char szLine[512];
    if (TIMING_RTMP == run.enuOutput) {
        const FLV_TIMING &flv = result.flv;
        std::snprintf(szLine, sizeof(szLine), "%-20s %3.0f  %5d  %5d  %10d ms  %7lld ms  %8lld ms  %s\n", run.pszName,
                      result.dSeconds, flv.nVideoTags, flv.nAudioTags, flv.nMaxCTOffsetMs,
                      static_cast<long long>(flv.llHeaderTimeMs), static_cast<long long>(flv.llAudioStartMs),
                      strVerdict.c_str());
        return szLine;
    }
    const TIMING_FIGURES figures = Summarise(result.report);
    char szPosition[32] = "-";
    // Only the multiplex sets a play rate, so the position error is shown only there.
    if (result.dRateBps > 0)
        std::snprintf(szPosition, sizeof(szPosition), "%.3f ms", figures.dMaxPositionMs);
    char szRtp[32] = "-";
    if (TIMING_RTP == run.enuOutput)
        std::snprintf(szRtp, sizeof(szRtp), "%.1f kHz", result.dRtpClockHz / 1000.0);
    char szLeftOut[32] = "-";
    if (result.llLeftOutPictures >= 0)
        std::snprintf(szLeftOut, sizeof(szLeftOut), "%lld", static_cast<long long>(result.llLeftOutPictures));
    // The probe's longest oversleep; "?" marks one that ran without
    // real-time priority (it then measures the scheduler too).
    char szStill[48];
    std::snprintf(szStill, sizeof(szStill), "%.1f%s/%.0f ms", result.stall.dLongestMs,
                  result.stall.bRealTime ? "" : "?", result.stall.dStealMs);
    // The longest stall of any CPU during the largest PCR interval.
    char szAtGap[32] = "-";
    STALL stall;
    // The window is the largest PCR interval ending at the recorded arrival. For example, an end
    // of 5,000,000 µs with a 40 ms gap searches 4,960,000 to 5,000,000 µs.
    if (0 != result.llPCRGapEndUs) {
        const int64_t llGapUs = static_cast<int64_t>(figures.dMaxPCRGapMs * 1000);
        if (result.stall.GetLongestIn(result.llPCRGapEndUs - llGapUs, result.llPCRGapEndUs, &stall))
            std::snprintf(szAtGap, sizeof(szAtGap), "%.1f ms cpu %d", stall.dMs, stall.nCPU);
        else
            std::snprintf(szAtGap, sizeof(szAtGap), "none");
    }
    // Bytes are shown in MB (nBytes / 1e6). The lead range and the steps appear as min..max and
    // video/audio pairs.
    std::snprintf(szLine, sizeof(szLine),
                  "%-20s %3.0f  %3.1f  %8d  %5.1f  %5.1f ms  %10s  %5d  %4d  %4d  %+8.1f ms  %6.0f..%-6.0f ms  "
                  "%5.0f/%-5.0f ms  %8s  %9s  %19s  %15s  %s\n",
                  run.pszName, result.dSeconds, result.dCpuCores, figures.nPrograms, result.nBytes / 1e6, figures.dMaxPCRGapMs,
                  szPosition, figures.nJumps, figures.nBackwards, figures.nDiscontinuities, figures.dWorstAudioStartMs, figures.dMinLeadMs,
                  figures.dMaxLeadMs, figures.dLargestVideoStepMs, figures.dLargestAudioStepMs, szLeftOut, szRtp, szStill,
                  szAtGap, strVerdict.c_str());
    return szLine;
}
