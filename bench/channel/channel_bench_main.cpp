// korvane_channel_bench: one EXCELLENT H.264 channel (1080i50 from the
// simulated card, deinterlaced and scaled to 1280 x 720, TS over UDP to
// 127.0.0.1) against the same job done by one ffmpeg process, and the
// channel's capture-to-first-datagram latency.
//
//   real time     per round: the channel for N seconds, then ffmpeg on the
//                 same number of the card's pictures fed at 25 per second,
//                 with the channel's AAC tone; CPU time per picture, start-up
//                 included on both sides (see channel_run.h for what counts
//                 as the channel's); peak resident memory in the first
//                 round: the channel's rise over what the process held before
//                 it started (the libraries; the simulated card's buffers
//                 left out) against the whole ffmpeg process's
//   steady state  per round: the channel on the card's manual clock and
//                 ffmpeg as fast as it reads, video only, no output
//   latency       per round: a run with the card's trace on, the received
//                 stream decoded (see channel_latency.h)
//
// Rounds interleave the sides; each figure is the best of the rounds. Prints
// a table with the goal beside each figure and exits with status 0 when
// every goal is met.
//
// Usage: korvane_channel_bench [--rounds N] [--seconds N] [--latency-seconds N] [--pictures N]
#include "channel_latency.h"
#include "channel_run.h"
#include "peer_channel.h"
#include "process_status.h"
#include "steady_state.h"

#include "foundation/memory_pages.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

const double CPU_RATIO_GOAL = 0.9;
const int PICTURES_PER_SECOND = 25;
const double MIN_REAL_TIME_SHARE = 0.75;
const double LATENCY_GOAL_MS = 1000.0;
const int OUTPUT_WIDTH = 1280;
const int OUTPUT_HEIGHT = 720;

typedef struct tagBenchOptions {
    int nRounds = 3;
    int nSeconds = 20;
    int nLatencySeconds = 15;
    int nPictures = 200;
} BENCH_OPTIONS;

typedef struct tagBest {
    bool bAny = false;
    double dValue = 0;
    void Take(double d)
    {
        dValue = bAny ? std::min(dValue, d) : d;
        bAny = true;
    }
} BEST;

bool ParseOptions(int argc, char **argv, BENCH_OPTIONS *pOptions)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const int nValue = std::atoi(argv[i + 1]);
        if (0 == std::strcmp(argv[i], "--rounds") && nValue >= 1)
            pOptions->nRounds = nValue;
        else if (0 == std::strcmp(argv[i], "--seconds") && nValue >= 4)
            pOptions->nSeconds = nValue;
        else if (0 == std::strcmp(argv[i], "--latency-seconds") && nValue >= 4)
            pOptions->nLatencySeconds = nValue;
        else if (0 == std::strcmp(argv[i], "--pictures") && nValue >= 40)
            pOptions->nPictures = nValue;
        else
            return false;
    }
    return 0 == (argc - 1) % 2;
}

// On a busy machine the station's inputs may not become known in time: a
// run that did not start is tried again, twice at most.
CHANNEL_RUN_RESULT RunChannelRetried(int nSeconds, bool bTrace)
{
    CHANNEL_RUN_RESULT result = RunChannel(nSeconds, bTrace);
    for (int nAttempt = 1; nAttempt < 3 && !result.strError.empty() && result.llPictures == 0; ++nAttempt) {
        std::fprintf(stderr, "the channel did not start (%s); again\n", result.strError.c_str());
        result = RunChannel(nSeconds, bTrace);
    }
    return result;
}

const char *Verdict(bool bMet)
{
    return bMet ? "met" : "NOT MET";
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // As the program runs its channels (ffmpeg keeps the system's setting).
    DisableTransparentHugePages();
    BENCH_OPTIONS options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fprintf(stderr, "usage: %s [--rounds N] [--seconds N] [--latency-seconds N] [--pictures N]\n", argv[0]);
        return 2;
    }
    const std::string strLoadBefore = LoadAverage();
    BEST oursRt, peerRt, oursSteady, peerSteady, latencyMedian, latencyP95, steadyMedian, steadyP95;
    // Memory from the first round: later channels reuse what the earlier
    // ones' heap left behind.
    double dOursPeakMb = 0, dPeerPeakMb = 0;
    PEER_CHANNEL_JOB job;
    for (int nRound = 1; nRound <= options.nRounds; ++nRound) {
        // Real time: the channel, then ffmpeg on as many pictures.
        const CHANNEL_RUN_RESULT ours = RunChannelRetried(options.nSeconds, false);
        if (!ours.strError.empty() || ours.llPictures <= 0) {
            std::fprintf(stderr, "round %d: the channel: %s\n", nRound, ours.strError.c_str());
            return 1;
        }
        job = PeerJobFor(ours.row, EXCELLENT, 1);
        job.nPictures = static_cast<int>(ours.llPictures);
        CDatagramCapture peerReceiver;
        double dPeerCpu = 0;
        long long llPeerPeakKb = 0;
        job.nUdpPort = peerReceiver.Start() ? peerReceiver.GetPort() : 0;
        const bool bPeer =
            job.nUdpPort != 0 && RunPeerChannel(job, &dPeerCpu, &llPeerPeakKb) && peerReceiver.GetCount() > 0;
        peerReceiver.Stop();
        if (!bPeer) {
            std::fprintf(stderr, "round %d: ffmpeg failed\n", nRound);
            return 1;
        }
        const double dOursPerPicture = ours.dCpuSeconds / static_cast<double>(ours.llPictures);
        const double dPeerPerPicture = dPeerCpu / job.nPictures;
        // A channel the machine starved of the processor (well under real
        // time) measured its start-up, not its running: the round does not count.
        const bool bValid = ours.llPictures >= MIN_REAL_TIME_SHARE * PICTURES_PER_SECOND * options.nSeconds;
        if (bValid) {
            oursRt.Take(dOursPerPicture);
            peerRt.Take(dPeerPerPicture);
        } else {
            std::printf("round %d real time: the channel fell behind real time; the round does not count\n", nRound);
        }
        std::printf("round %d real time: channel %lld pictures in %.1f s, %.2f cores (%.2f ms/picture; left out: "
                    "stand-ins %.2f s, card drawing %.3f s); ffmpeg %.2f cores (%.2f ms/picture); ratio %.3f\n",
                    nRound, ours.llPictures, ours.dSeconds, ours.dCpuSeconds / ours.dSeconds, dOursPerPicture * 1e3,
                    ours.dExcludedSeconds, ours.dDrawingSeconds, dPeerCpu / ours.dSeconds, dPeerPerPicture * 1e3,
                    dOursPerPicture / dPeerPerPicture);
        if (1 == nRound) {
            dOursPeakMb = static_cast<double>(ours.llPeakRiseKb) / 1024;
            dPeerPeakMb = static_cast<double>(llPeerPeakKb) / 1024;
        }
        std::printf("round %d memory: the channel's peak %.1f MB over the process before it started; ffmpeg's peak "
                    "%.1f MB\n",
                    nRound, static_cast<double>(ours.llPeakRiseKb) / 1024, static_cast<double>(llPeerPeakKb) / 1024);

        // Steady state on the manual clock.
        std::string strError;
        double dRig = 0, dPeer = 0;
        PEER_CHANNEL_JOB steady = job;
        steady.bAudio = false;
        steady.nUdpPort = 0;
        if (!MeasureRigSecondsPerPicture(options.nPictures, &dRig, &strError) ||
            !MeasurePeerSecondsPerPicture(steady, options.nPictures, &dPeer) || dPeer <= 0) {
            std::fprintf(stderr, "round %d steady state: %s\n", nRound, strError.empty() ? "ffmpeg failed" : strError.c_str());
            return 1;
        }
        oursSteady.Take(dRig);
        peerSteady.Take(dPeer);
        std::printf("round %d steady state: channel %.2f ms/picture, ffmpeg %.2f ms/picture, ratio %.3f\n", nRound,
                    dRig * 1e3, dPeer * 1e3, dRig / dPeer);

        // Latency, with the card's trace.
        const CHANNEL_RUN_RESULT traced = RunChannelRetried(options.nLatencySeconds, true);
        const LATENCY_RESULT latency = traced.strError.empty()
                                           ? MeasureLatency(traced.vecDatagrams, traced.strCardTrace, OUTPUT_WIDTH,
                                                            OUTPUT_HEIGHT)
                                           : LATENCY_RESULT{traced.strError};
        if (!traced.strCardTrace.empty())
            unlink(traced.strCardTrace.c_str());
        if (!latency.strError.empty()) {
            std::fprintf(stderr, "round %d latency: %s\n", nRound, latency.strError.c_str());
            return 1;
        }
        latencyMedian.Take(latency.dMedianMs);
        latencyP95.Take(latency.dP95Ms);
        steadyMedian.Take(latency.dSteadyMedianMs);
        steadyP95.Take(latency.dSteadyP95Ms);
        std::printf("round %d latency: %d of %d decoded pictures measured; median %.0f ms, 95th percentile %.0f ms, "
                    "max %.0f ms, first picture %.0f ms; after start-up (%d pictures) median %.0f ms, 95th "
                    "percentile %.0f ms\n",
                    nRound, latency.nMeasured, latency.nDecoded, latency.dMedianMs, latency.dP95Ms, latency.dMaxMs,
                    latency.dFirstMs, latency.nSteady, latency.dSteadyMedianMs, latency.dSteadyP95Ms);
        std::fflush(stdout);
    }
    if (!oursRt.bAny) {
        std::fprintf(stderr, "no real-time round counted\n");
        return 1;
    }
    const double dRtRatio = oursRt.dValue / peerRt.dValue;
    const double dSteadyRatio = oursSteady.dValue / peerSteady.dValue;
    const bool bRt = dRtRatio <= CPU_RATIO_GOAL;
    const bool bLatency = latencyMedian.dValue <= LATENCY_GOAL_MS && latencyP95.dValue <= LATENCY_GOAL_MS;
    const bool bMemory = dOursPeakMb <= dPeerPeakMb;
    std::printf("\none EXCELLENT H.264 channel (x264 preset %s, CBR %d kbit/s, GOP %d, %d B frames, %d refs; "
                "%d slice threads on each side) against ffmpeg, best of %d rounds\n",
                job.x264.pszPreset, job.x264.nKbps, job.x264.nGopPicSize, job.x264.nGopRefDist - 1,
                job.x264.nRefFrames, job.x264.nThreads, options.nRounds);
    std::printf("%-34s %12s %12s %10s %10s\n", "figure", "channel", "ffmpeg", "goal", "verdict");
    std::printf("%-34s %9.2f ms %9.2f ms %10s %10s\n", "real-time CPU per picture", oursRt.dValue * 1e3,
                peerRt.dValue * 1e3, "", "");
    std::printf("%-34s %12.3f %12s %10s %10s\n", "real-time CPU ratio", dRtRatio, "", "<= 0.90", Verdict(bRt));
    std::printf("%-34s %9.2f ms %9.2f ms %10s %10s\n", "steady-state CPU per picture", oursSteady.dValue * 1e3,
                peerSteady.dValue * 1e3, "", "");
    std::printf("%-34s %12.3f %12s %10s %10s\n", "steady-state CPU ratio", dSteadyRatio, "", "", "(figure)");
    std::printf("%-34s %9.1f MB %9.1f MB %10s %10s\n", "peak resident memory, round 1", dOursPeakMb, dPeerPeakMb,
                "<= ffmpeg", Verdict(bMemory));
    std::printf("%-34s %9.0f ms %12s %10s %10s\n", "capture to first datagram, median", latencyMedian.dValue, "",
                "<= 1000 ms", Verdict(latencyMedian.dValue <= LATENCY_GOAL_MS));
    std::printf("%-34s %9.0f ms %12s %10s %10s\n", "capture to first datagram, 95th %", latencyP95.dValue, "",
                "<= 1000 ms", Verdict(latencyP95.dValue <= LATENCY_GOAL_MS));
    std::printf("%-34s %9.0f ms %12s %10s %10s\n", "  after start-up, median", steadyMedian.dValue, "", "", "");
    std::printf("%-34s %9.0f ms %12s %10s %10s\n", "  after start-up, 95th %", steadyP95.dValue, "", "", "");
    std::printf("load before: %s\nload after:  %s\n", strLoadBefore.c_str(), LoadAverage().c_str());
    return bRt && bLatency && bMemory ? 0 : 1;
}
