// korvane_rtmp_bench: eight real channels (channel drivers on the simulated
// card and the software media runtime, H.264 and AAC) publishing to a local
// nginx with its RTMP module for a minute. Reports per channel the samples
// its encoders produced against those its RTMP sender sent and nginx
// recorded (none may be missing), the connections it needed, how long its
// stop took, the CPU time of its RTMP sender thread against the process's,
// and whether the recording decodes; for all channels the pictures encoded
// against those the card gave, the spread of the channels' frame rates, the
// cores used (and of them the software media runtime's: encoding,
// deinterlacing and scaling, which the GPU takes over with the hardware
// runtime) and the peak resident memory per channel; per channel the CPU
// time of its threads and their time spent waiting for a CPU. With --hog 1 a
// busy process runs on every core throughout (the machine short of CPU: every
// channel should lose pictures alike). The polling threads, which on the
// simulated card also fill the card's buffers, run at real-time priority
// unless --card-priority 0: the figures count only when the card lost
// (almost) no picture for want of a queued buffer. --fair-share 0 switches
// off the even sharing of lost pictures between the channels, to measure
// what it costs. With --probe 1 a thread on every CPU, at the highest
// real-time priority, notes when that CPU stood still (see stall_probe.h):
// beside each lost picture, how long CPUs stood still while it was due; the
// probe's own CPU time is left out of the process's. With --peers 1, after
// the channels, eight ffmpeg processes do the channels' jobs at once in real
// time (see peer_channel.h; their output thrown away) for as many pictures:
// their CPU time per picture beside the channels'. Exit status 0 when no
// fault showed.
//
// Usage: korvane_rtmp_bench [--seconds N] [--quality 0..6] [--hog 0|1] [--card-priority 0|1]
//                           [--fair-share 0|1] [--probe 0|1] [--peers 0|1]
#include "bench_channels.h"
#include "bench_station.h"
#include "busy_cpus.h"
#include "process_status.h"
#include "bench_nginx.h"
#include "peer_channel.h"
#include "recording_decode.h"
#include "recording_match.h"
#include "stall_probe.h"
#include "thread_cpu.h"

#include "encode/pipeline/encode_fair_share.h"
#include "foundation/memory_pages.h"
#include "platform/card/sim_card.h"
#include "platform/mfx/mfx_backend.h"
#include "platform/mfx/sw/sw_cpu_time.h"
#include "platform/mfx/sw/sw_threads.h"
#include "stream/driver/encoder_input_params.h"
#include "stream/driver/one_channel_process.h"
#include "stream/ts/ts_clock.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const int CHANNELS = 8;
const int PUBLISH_TIMEOUT_MS = 60000;
const int BIT_RATE_INTERVAL_MS = 1000;
// A stop that takes longer than this counts as a hang.
const double STOP_LIMIT_MS = 2000;
// 25 frames per second out of 1080i50.
const uint32_t FRAME_PERIOD_MS = 40;
// The frame rates count when the simulated card lost at most one block in
// this many pictures.
const int CARD_LOSS_DIVISOR = 1000;
// The probe's stalls from this long on are listed with their time, and a
// picture lost in a gap with one counts as lost while the machine stood still.
const double STALL_LISTED_MS = 20.0;
const size_t STALLS_LISTED = 12;
const char *const g_apszQualityNames[] = {"SUPER", "ULTRA", "EXCELLENT", "GOOD", "FAIR", "POOR", "MOBILE"};

typedef struct tagBenchOptions {
    int nSeconds = 60;
    // 1280 x 720 at 2000 kbit/s: about half of this machine's cores for
    // eight channels in real time (see the report).
    QUALITY_ID enuQuality = EXCELLENT;
    bool bHog = false;
    bool bCardPriority = true;
    bool bFairShare = true;
    bool bProbe = false;
    bool bPeers = false;
} BENCH_OPTIONS;

// What the measuring window saw.
typedef struct tagWindow {
    double dSeconds = 0;
    unsigned long long llProcessCpuNs = 0;
    unsigned long long llRuntimeCpuNs = 0; // the software media runtime's, on the channels' threads
    std::map<std::string, unsigned long long> mapThreadCpuNs;
    std::map<std::string, unsigned long long> mapThreadWaitNs;
    std::vector<size_t> vecVideoBefore;
    std::vector<size_t> vecVideoAfter;
    int64_t llStartMs = 0; // MonotonicMs, as the sample log's
    std::vector<PICTURE_LOSSES> vecLossesBefore; // each encoder's own count
    std::vector<PICTURE_LOSSES> vecLossesAfter;
    long long llBitRateSum = 0; // kbit/s of all channels, summed over the readings
    int nBitRateReadings = 0;
} WINDOW;

// A whole decimal number from nMin to nMax.
bool ParseNumber(const char *pszText, int nMin, int nMax, int *pnValue)
{
    char *pszEnd = nullptr;
    const long lValue = std::strtol(pszText, &pszEnd, 10);
    if (pszEnd == pszText || *pszEnd != '\0' || lValue < nMin || lValue > nMax)
        return false;
    *pnValue = static_cast<int>(lValue);
    return true;
}

bool ParseArgs(int argc, char **argv, tagBenchOptions *pOptions)
{
    if (argc % 2 == 0)
        return false;
    for (int i = 1; i + 1 < argc; i += 2) {
        int nValue = 0;
        if (std::strcmp(argv[i], "--seconds") == 0 && ParseNumber(argv[i + 1], 1, 86400, &nValue)) {
            pOptions->nSeconds = nValue;
        } else if (std::strcmp(argv[i], "--quality") == 0 && ParseNumber(argv[i + 1], SUPER, MOBILE, &nValue)) {
            pOptions->enuQuality = static_cast<QUALITY_ID>(nValue);
        } else if (std::strcmp(argv[i], "--hog") == 0 && ParseNumber(argv[i + 1], 0, 1, &nValue)) {
            pOptions->bHog = nValue != 0;
        } else if (std::strcmp(argv[i], "--card-priority") == 0 && ParseNumber(argv[i + 1], 0, 1, &nValue)) {
            pOptions->bCardPriority = nValue != 0;
        } else if (std::strcmp(argv[i], "--fair-share") == 0 && ParseNumber(argv[i + 1], 0, 1, &nValue)) {
            pOptions->bFairShare = nValue != 0;
        } else if (std::strcmp(argv[i], "--probe") == 0 && ParseNumber(argv[i + 1], 0, 1, &nValue)) {
            pOptions->bProbe = nValue != 0;
        } else if (std::strcmp(argv[i], "--peers") == 0 && ParseNumber(argv[i + 1], 0, 1, &nValue)) {
            pOptions->bPeers = nValue != 0;
        } else {
            return false;
        }
    }
    return true;
}

// Per thread name: what grew from mapBefore to mapAfter (all of it when the
// thread of that name is a new one, started again meanwhile).
std::map<std::string, unsigned long long> Difference(const std::map<std::string, unsigned long long> &mapAfter,
                                                     const std::map<std::string, unsigned long long> &mapBefore)
{
    std::map<std::string, unsigned long long> mapGrown;
    for (const auto &entry : mapAfter) {
        const auto it = mapBefore.find(entry.first);
        const unsigned long long llBefore = it == mapBefore.end() || it->second > entry.second ? 0 : it->second;
        mapGrown[entry.first] = entry.second - llBefore;
    }
    return mapGrown;
}

// The measuring window: every channel publishes; the main window's one-second
// bit-rate reading and the channels' watchdogs run on the event loop.
void RunWindow(QCoreApplication &app, CBenchChannels &channels, int nSeconds, tagWindow *pWindow)
{
    for (int i = 0; i < channels.GetCount(); ++i) {
        pWindow->vecVideoBefore.push_back(channels.GetLog(i).GetVideoCount());
        pWindow->vecLossesBefore.push_back(channels.GetDriver(i)->GetPictureLosses());
    }
    const std::map<std::string, unsigned long long> mapThreadsBefore = ReadThreadCpuNs();
    const std::map<std::string, unsigned long long> mapWaitBefore = ReadThreadWaitNs();
    const unsigned long long llProcessBefore = ReadProcessCpuNs();
    const unsigned long long llRuntimeBefore = SwRuntimeCpuNs();
    const auto start = std::chrono::steady_clock::now();
    pWindow->llStartMs = MonotonicMs();

    QTimer bitRateTimer;
    QObject::connect(&bitRateTimer, &QTimer::timeout, [&] {
        pWindow->llBitRateSum += channels.ReadBitRates();
        ++pWindow->nBitRateReadings;
    });
    bitRateTimer.start(BIT_RATE_INTERVAL_MS);
    QTimer::singleShot(nSeconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    bitRateTimer.stop();

    pWindow->dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    pWindow->llProcessCpuNs = ReadProcessCpuNs() - llProcessBefore;
    pWindow->llRuntimeCpuNs = SwRuntimeCpuNs() - llRuntimeBefore;
    pWindow->mapThreadCpuNs = Difference(ReadThreadCpuNs(), mapThreadsBefore);
    pWindow->mapThreadWaitNs = Difference(ReadThreadWaitNs(), mapWaitBefore);
    for (int i = 0; i < channels.GetCount(); ++i) {
        pWindow->vecVideoAfter.push_back(channels.GetLog(i).GetVideoCount());
        pWindow->vecLossesAfter.push_back(channels.GetDriver(i)->GetPictureLosses());
    }
}

// The software media runtime's share of the process's CPU (encoding, and
// deinterlacing and scaling: the GPU's work when the hardware runtime runs)
// and what the program itself needs besides. It counts only the channels'
// own threads, so it is whole only while every encoder runs on one thread.
void PrintRuntimeShare(const WINDOW &window, double dProcessCores)
{
    if (MfxGetBackend() != MFX_BACKEND_SOFTWARE)
        return; // the hardware runtime's work is on the GPU and its own threads
    const int nThreads = SwCodecThreads(SwMachineCores(), CHANNELS);
    if (nThreads > 1) {
        std::printf("software media runtime: not told apart (each encoder runs %d threads of its own)\n", nThreads);
        return;
    }
    const double dRuntimeCores = static_cast<double>(window.llRuntimeCpuNs) / 1e9 / window.dSeconds;
    const double dRestCores = dProcessCores - dRuntimeCores;
    std::printf("software media runtime (encoders, deinterlacing and scaling): %.2f cores = %.1f%% of the process's "
                "CPU; the rest of the process: %.2f cores (%.3f per channel)\n",
                dRuntimeCores, dProcessCores > 0 ? 100.0 * dRuntimeCores / dProcessCores : 0.0, dRestCores,
                dRestCores / CHANNELS);
}

// The span of a gap on the probe's clock: from the picture before it to the
// one after it (their presentation times are the simulated card's monotonic
// clock).
int64_t GapFromUs(const PICTURE_GAP &gap)
{
    return static_cast<int64_t>(gap.dwFromPtsMs) * 1000;
}

int64_t GapToUs(const PICTURE_GAP &gap)
{
    return static_cast<int64_t>(gap.dwToPtsMs) * 1000;
}

// The pictures lost in gaps in which a CPU stood still STALL_LISTED_MS or
// more: a time in which the machine held even the probe's real-time thread.
int LostInStalls(const std::vector<tagPictureSteps> &vecSteps, const STALL_FIGURES &stalls)
{
    int nLost = 0;
    for (const tagPictureSteps &steps : vecSteps) {
        for (const PICTURE_GAP &gap : steps.vecLostAt) {
            STALL stall;
            if (stalls.GetLongestIn(GapFromUs(gap), GapToUs(gap), &stall) && stall.dMs >= STALL_LISTED_MS)
                nLost += gap.nMissing;
        }
    }
    return nLost;
}

// Where the pictures were lost: when (seconds into the window, by the time
// the picture after the gap was handed over) and on which channel, and how
// many of each channel's the encoder itself let go as too late and how many
// its acquisition thread never got from the card. Losses at the same moment
// on many channels point at the machine, on one channel at its encoder. With
// the probe (pStalls), beside each gap: the longest time a CPU stood still
// between the pictures on either side of it, and on how many CPUs.
void PrintLosses(const tagWindow &window, const std::vector<tagPictureSteps> &vecSteps, const STALL_FIGURES *pStalls)
{
    std::vector<std::pair<int64_t, std::string>> vecEvents;
    for (size_t n = 0; n < vecSteps.size(); ++n) {
        for (const PICTURE_GAP &gap : vecSteps[n].vecLostAt) {
            char szEvent[128];
            int nLength = std::snprintf(szEvent, sizeof(szEvent), "%.2f s ch%zu -%d",
                                        (gap.llLoggedMs - window.llStartMs) / 1000.0, n + 1, gap.nMissing);
            const int64_t llFromUs = GapFromUs(gap);
            const int64_t llToUs = GapToUs(gap);
            STALL stall;
            if (pStalls && pStalls->GetLongestIn(llFromUs, llToUs, &stall))
                std::snprintf(szEvent + nLength, sizeof(szEvent) - static_cast<size_t>(nLength),
                              ", a CPU stood still %.1f ms, %d CPUs %.0f ms or more", stall.dMs,
                              pStalls->CountCPUsIn(llFromUs, llToUs), STALL_NOTED_MS);
            else if (pStalls)
                std::snprintf(szEvent + nLength, sizeof(szEvent) - static_cast<size_t>(nLength),
                              ", no CPU stood still %.0f ms", STALL_NOTED_MS);
            vecEvents.emplace_back(gap.llLoggedMs, szEvent);
        }
    }
    if (vecEvents.empty())
        return;
    std::sort(vecEvents.begin(), vecEvents.end());
    std::printf("pictures lost:");
    for (const auto &event : vecEvents)
        std::printf(" [%s]", event.second.c_str());
    std::printf("\nthe encoders' own count, let go as too late/never got from the card:");
    for (size_t n = 0; n < vecSteps.size(); ++n)
        std::printf(" ch%zu %llu/%llu", n + 1,
                    static_cast<unsigned long long>(window.vecLossesAfter[n].llLate - window.vecLossesBefore[n].llLate),
                    static_cast<unsigned long long>(window.vecLossesAfter[n].llMissed -
                                                    window.vecLossesBefore[n].llMissed));
    std::printf("\n");
}

// The CPU time in the window of the threads whose names begin with one of
// the prefixes.
unsigned long long ThreadsNs(const tagWindow &window, std::initializer_list<const char *> listPrefixes)
{
    unsigned long long llNs = 0;
    for (const auto &entry : window.mapThreadCpuNs) {
        for (const char *pszPrefix : listPrefixes) {
            if (0 == entry.first.rfind(pszPrefix, 0))
                llNs += entry.second;
        }
    }
    return llNs;
}

// What the probe saw of the machine: its longest stall, and the long ones
// with their time in the window (monotonic, as the window's start).
void PrintStalls(const STALL_FIGURES &stalls, const tagWindow &window, double dProbeCores)
{
    std::vector<STALL> vecLong;
    for (const STALL &stall : stalls.vecStalls) {
        if (stall.dMs >= STALL_LISTED_MS)
            vecLong.push_back(stall);
    }
    std::sort(vecLong.begin(), vecLong.end(), [](const STALL &a, const STALL &b) { return a.llEndUs < b.llEndUs; });
    std::printf("the machine, by a probe on every CPU%s: longest stall %.1f ms; %zu stalls of %.0f ms or more",
                stalls.bRealTime ? "" : " (NOT at real-time priority)", stalls.dLongestMs, vecLong.size(),
                STALL_LISTED_MS);
    for (size_t i = 0; i < vecLong.size() && i < STALLS_LISTED; ++i)
        std::printf("%s%.2f s cpu %d %.1f ms", i == 0 ? ": " : ", ",
                    (vecLong[i].llEndUs / 1000 - window.llStartMs) / 1000.0, vecLong[i].nCPU, vecLong[i].dMs);
    std::printf("%s; the probe's CPU %.4f cores, left out of the process's below\n",
                vecLong.size() > STALLS_LISTED ? ", ..." : "", dProbeCores);
}

double ChildrenCpuSeconds()
{
    struct rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The recordings of channel n ("ch<n>-<time>.flv"), oldest first.
QStringList RecordingsOf(const QStringList &listFiles, int nChannelNum)
{
    QStringList listOwn;
    for (const QString &strFile : listFiles) {
        if (QFileInfo(strFile).fileName().startsWith(QString("ch%1-").arg(nChannelNum)))
            listOwn << strFile;
    }
    return listOwn;
}

// The nanoseconds of mapNs of channel nIndex's thread of job pszJob.
unsigned long long ChannelThreadNs(const std::map<std::string, unsigned long long> &mapNs, const char *pszJob,
                                   int nIndex)
{
    const auto it = mapNs.find(std::string(pszJob) + "-ch" + std::to_string(nIndex + 1));
    return it == mapNs.end() ? 0 : it->second;
}

unsigned long long RtmpThreadNs(const tagWindow &window, int nIndex)
{
    return ChannelThreadNs(window.mapThreadCpuNs, "rtmp", nIndex);
}

// Each channel's threads: CPU and waiting for a CPU, in ms per second.
void PrintChannelThreads(const tagWindow &window, int nChannels)
{
    static const char *const s_apszJobs[] = {"venc", "acq", "aenc", "rtmp", "vcap", "acap"};
    std::printf("\n    threads, ms on a CPU / ms waiting for a CPU per second:");
    for (const char *pszJob : s_apszJobs)
        std::printf(" %s", pszJob);
    std::printf("\n");
    for (int i = 0; i < nChannels; ++i) {
        std::printf("ch%d", i + 1);
        for (const char *pszJob : s_apszJobs)
            std::printf(" %6.1f/%-6.1f",
                        static_cast<double>(ChannelThreadNs(window.mapThreadCpuNs, pszJob, i)) / 1e6 / window.dSeconds,
                        static_cast<double>(ChannelThreadNs(window.mapThreadWaitNs, pszJob, i)) / 1e6 / window.dSeconds);
        std::printf("\n");
    }
}

// The pictures of the measuring window: those the encoders handed over in it
// (samples nBefore to nAfter of the log) span a range of presentation time,
// less the window's last second (their B pictures may still be in the encoder
// when it stops); every picture of that range, wherever it came in the log.
// The log is in decoding order, so with B frames a cut by count leaves out a
// reference picture whose B pictures are in the window, or the reverse, and
// a lost picture would show at each end of the window that was not lost.
std::vector<tagLoggedSample> PicturesOfWindow(const std::vector<tagLoggedSample> &vecVideo, size_t nBefore,
                                              size_t nAfter)
{
    const size_t SETTLING_PICTURES = 1000 / FRAME_PERIOD_MS;
    if (nBefore + SETTLING_PICTURES >= nAfter)
        return {};
    uint32_t dwFirst = UINT32_MAX;
    uint32_t dwLast = 0;
    for (size_t i = nBefore; i < nAfter - SETTLING_PICTURES; ++i) {
        dwFirst = std::min(dwFirst, vecVideo[i].dwPtsMs);
        dwLast = std::max(dwLast, vecVideo[i].dwPtsMs);
    }
    std::vector<tagLoggedSample> vecWindow;
    for (const tagLoggedSample &sample : vecVideo) {
        if (sample.dwPtsMs >= dwFirst && sample.dwPtsMs <= dwLast)
            vecWindow.push_back(sample);
    }
    return vecWindow;
}

// Prints one channel's line and its faults; true when it shows none.
// *pSteps: how the pictures reached its encoder in the window.
bool ReportChannel(int nIndex, CBenchChannels &channels, const QStringList &listFiles, const tagWindow &window,
                   tagPictureSteps *pSteps)
{
    const tagChannelCounters &counters = channels.GetCounters(nIndex);
    const std::vector<tagLoggedSample> vecVideo = channels.GetLog(nIndex).GetVideo();
    const QStringList listOwn = RecordingsOf(listFiles, nIndex + 1);
    RECORDING_MATCH match;
    RECORDING_DECODE decode;
    if (listOwn.size() == 1) {
        match = MatchRecording(listOwn.front().toStdString(), vecVideo, channels.GetLog(nIndex).GetAudio());
        decode = DecodeRecording(listOwn.front());
    } else {
        match.strError = std::to_string(listOwn.size()) + " recordings (one per connection)";
    }
    const size_t n = static_cast<size_t>(nIndex);
    // In the measuring window: the start-up of the other channels is left out.
    *pSteps = CountPictureSteps(PicturesOfWindow(vecVideo, window.vecVideoBefore[n], window.vecVideoAfter[n]),
                                FRAME_PERIOD_MS);
    const double dFps = static_cast<double>(window.vecVideoAfter[n] - window.vecVideoBefore[n]) / window.dSeconds;
    const long long llVideoTags = match.video.nRecorded + match.video.nForeign;
    const long long llAudioTags = match.audio.nRecorded + match.audio.nForeign;
    std::printf("ch%d %5d %5lld %5d %2d %2d | %5d %5lld %5d %2d %2d | %3lld %d/%d %d %6.1f %6.2f %5.2f %2d %2d | "
                "%s %lld/%lld %s %lld/%lld\n",
                nIndex + 1, match.video.nProduced, counters.llSentVideo, match.video.nRecorded, match.video.nMissing,
                match.video.nTail, match.audio.nProduced, counters.llSentAudio, match.audio.nRecorded,
                match.audio.nMissing, match.audio.nTail, counters.llSkipped, counters.nConnects,
                counters.nConnectAttempts, counters.nRestarts, counters.dStopMs,
                static_cast<double>(RtmpThreadNs(window, nIndex)) / 1e6 / window.dSeconds, dFps, pSteps->nLost,
                pSteps->nIrregular,
                qPrintable(decode.strVideoCodec), decode.llVideoFrames, llVideoTags, qPrintable(decode.strAudioCodec),
                decode.llAudioFrames, llAudioTags);
    std::vector<std::string> vecFaults;
    if (!match.strError.empty())
        vecFaults.push_back("recording: " + match.strError);
    if (match.video.nMissing || match.audio.nMissing || match.video.nForeign || match.audio.nForeign)
        vecFaults.push_back("samples missing from the recording or not produced by the encoders");
    if (counters.llSentVideo != match.video.nRecorded || counters.llSentAudio != match.audio.nRecorded)
        vecFaults.push_back("samples sent but not recorded");
    if (!decode.strErrors.isEmpty())
        vecFaults.push_back("decoder: " + decode.strErrors.left(400).toStdString());
    if (!decode.bRan || decode.strVideoCodec != "h264" || decode.strAudioCodec != "aac" ||
        decode.llVideoFrames != llVideoTags || decode.llAudioFrames != llAudioTags)
        vecFaults.push_back("the recording does not decode to H.264 and AAC frame for frame");
    if (counters.nConnects != 1 || counters.nConnectAttempts != 1)
        vecFaults.push_back("reconnected");
    if (counters.nRestarts != 0)
        vecFaults.push_back("restarted by its watchdog");
    if (counters.dStopMs > STOP_LIMIT_MS)
        vecFaults.push_back("the stop hung");
    for (const std::string &strFault : vecFaults)
        std::printf("    FAULT: %s\n", strFault.c_str());
    return vecFaults.empty();
}

// The eight ffmpeg peers at once, each doing job on the card's pictures fed
// in real time; false when one failed. Their CPU time, start-up included,
// and how long they took from the first start to the last end.
bool RunPeers(const PEER_CHANNEL_JOB &job, double *pdCpuSeconds, double *pdWallSeconds)
{
    // Ignored for the whole run: each feeder puts back what it found.
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    std::vector<double> vecCpu(CHANNELS, 0.0);
    std::vector<char> vecOk(CHANNELS, 0);
    std::vector<std::thread> vecThreads;
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < CHANNELS; ++i)
        vecThreads.emplace_back([&job, &vecCpu, &vecOk, i] { vecOk[i] = RunPeerChannel(job, &vecCpu[i]); });
    for (std::thread &thread : vecThreads)
        thread.join();
    *pdWallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sigaction(SIGPIPE, &previous, nullptr);
    *pdCpuSeconds = 0;
    for (double dCpu : vecCpu)
        *pdCpuSeconds += dCpu;
    return std::all_of(vecOk.begin(), vecOk.end(), [](char bOk) { return bOk != 0; });
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // As the program runs its channels.
    DisableTransparentHugePages();
    BENCH_OPTIONS options;
    if (!ParseArgs(argc, argv, &options)) {
        std::fprintf(stderr, "usage: korvane_rtmp_bench [--seconds N] [--quality 0..6] [--hog 0|1] [--card-priority 0|1] "
                             "[--fair-share 0|1] [--probe 0|1] [--peers 0|1]\n");
        return 2;
    }
    GetEncodeFairShare().SetEnabled(options.bFairShare);
    STATION_OPTIONS stationOptions;
    stationOptions.enuQuality = options.enuQuality;
    stationOptions.bCardPriority = options.bCardPriority;
    CBenchNginx server;
    if (!server.Start(&stationOptions))
        return 2;
    CBenchStation station;
    CBenchChannels channels;
    std::string strError;
    const bool bOpened = station.Open(stationOptions, &strError);
    // What the process holds before any channel runs: the card, the
    // placeholders, the libraries.
    const long long llBaseRssKb = StatusKb("VmRSS");
    const uint64_t llCardResidentBefore = station.GetCard()->GetResidentBufferBytes();
    if (!bOpened ||
        !channels.Start(station, CHANNELS, stationOptions.enuCodec, &strError) ||
        !channels.WaitUntilPublishing(PUBLISH_TIMEOUT_MS)) {
        std::fprintf(stderr, "set-up failed: %s\n", strError.empty() ? "a channel does not publish" : strError.c_str());
        return 2;
    }
    ENCODER_PAR_INFO row;
    station.GetEncoderParRow(1, &row);
    unsigned short nWidth = 0;
    unsigned short nHeight = 0;
    GetQualityOutputSize(options.enuQuality, nWidth, nHeight);
    std::printf("%d channels %s %ux%u H.264 (row: rate control %d, target usage %d, GOP %d, B distance %d) + AAC, "
                "from 1080i50 at 25 frames/s, publishing to nginx on 127.0.0.1 for %d s\n",
                CHANNELS, g_apszQualityNames[options.enuQuality], nWidth, nHeight, row.nRateControlMethod,
                row.nTargetUsage, row.nGopPicSize, row.nGopRefDist, options.nSeconds);
    std::fflush(stdout);

    tagWindow window;
    const std::string strLoadBefore = LoadAverage();
    const double dStealBeforeMs = HostStealMs();
    const unsigned long long llCardDroppedBefore = station.GetCardDroppedBlocks();
    CBusyCpus hogs;
    if (options.bHog)
        hogs.Start();
    std::unique_ptr<CStallProbe> pProbe(options.bProbe ? new CStallProbe : nullptr);
    RunWindow(app, channels, options.nSeconds, &window);
    const STALL_FIGURES stalls = pProbe ? pProbe->Finish() : STALL_FIGURES();
    hogs.Stop();
    const unsigned long long llCardDropped = station.GetCardDroppedBlocks() - llCardDroppedBefore;
    const bool bCardRaised = station.IsCardPriorityRaised();
    const std::string strLoadAfter = LoadAverage();
    const double dStealMs = HostStealMs() - dStealBeforeMs;
    const long long llPeakRssKb = StatusKb("VmHWM");
    const long long llCardRiseKb =
        static_cast<long long>((station.GetCard()->GetResidentBufferBytes() - llCardResidentBefore) / 1024);
    channels.Stop();
    const double dChildrenBefore = ChildrenCpuSeconds();
    server.Server().Stop();
    const double dNginxCpu = ChildrenCpuSeconds() - dChildrenBefore;
    station.Close();

    std::printf("\n    video: produced sent recorded missing tail | audio: the same | skipped connects/attempts "
                "restarts stop-ms rtmp-cpu-ms/s encoded-fps pictures-lost/irregular | decoded/recorded frames\n");
    const QStringList listFiles = server.Server().GetRecordings();
    bool bOk = true;
    tagPictureSteps steps;
    std::vector<tagPictureSteps> vecSteps(CHANNELS);
    unsigned long long llRtmpNs = 0;
    for (int i = 0; i < CHANNELS; ++i) {
        tagPictureSteps &channelSteps = vecSteps[static_cast<size_t>(i)];
        bOk = ReportChannel(i, channels, listFiles, window, &channelSteps) && bOk;
        steps.nLost += channelSteps.nLost;
        steps.nIrregular += channelSteps.nIrregular;
        llRtmpNs += RtmpThreadNs(window, i);
    }
    PrintChannelThreads(window, CHANNELS);
    PrintLosses(window, vecSteps, pProbe ? &stalls : nullptr);
    const unsigned long long llProbeNs = ThreadsNs(window, {STALL_PROBE_THREAD_PREFIX});
    if (pProbe)
        PrintStalls(stalls, window, static_cast<double>(llProbeNs) / 1e9 / window.dSeconds);
    const double dProcessCores = static_cast<double>(window.llProcessCpuNs - llProbeNs) / 1e9 / window.dSeconds;
    const double dRtmpCores = static_cast<double>(llRtmpNs) / 1e9 / window.dSeconds;
    std::printf("\nwindow %.1f s on %ld cores, load average before %s, after %s; the host held the CPUs for "
                "%.0f ms (steal, all CPUs)\n",
                window.dSeconds, sysconf(_SC_NPROCESSORS_ONLN), strLoadBefore.c_str(), strLoadAfter.c_str(), dStealMs);
    std::printf("video bit rate read by the channels: %.0f kbit/s per channel on average\n",
                window.nBitRateReadings ? static_cast<double>(window.llBitRateSum) / window.nBitRateReadings / CHANNELS
                                        : 0.0);
    std::printf("process CPU%s: %.2f cores (%.3f per channel); RTMP sender threads: %.4f cores (%.2f ms CPU per "
                "second per channel) = %.2f%% of the process's CPU\n",
                pProbe ? " less the probe's" : "", dProcessCores, dProcessCores / CHANNELS, dRtmpCores,
                dRtmpCores * 1000.0 / CHANNELS,
                dProcessCores > 0 ? 100.0 * dRtmpCores / dProcessCores : 0.0);
    PrintRuntimeShare(window, dProcessCores);
    const unsigned long long llPollNs = ThreadsNs(window, {"vcap-", "acap-"});
    std::printf("capture polling threads (16): %.4f cores (%.2f ms CPU per second per thread)\n",
                static_cast<double>(llPollNs) / 1e9 / window.dSeconds,
                static_cast<double>(llPollNs) / 1e6 / window.dSeconds / (2 * CHANNELS));
    long long llStartFaults = 0;
    for (int i = 0; i < CHANNELS; ++i)
        llStartFaults += channels.GetCounters(i).llStartFaults;
    std::printf("minor page faults while a channel started: %lld on average (%.1f MB of pages first touched)\n",
                llStartFaults / CHANNELS,
                static_cast<double>(llStartFaults) / CHANNELS * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576);
    std::printf("nginx CPU over its whole life: %.2f s; card pictures and PCM blocks lost for want of a buffer: %llu "
                "(polling threads at real-time priority: %s)\n",
                dNginxCpu, llCardDropped, bCardRaised ? "yes" : "no");
    const long long llPictures = static_cast<long long>(window.dSeconds * 1000 / FRAME_PERIOD_MS) * CHANNELS;
    double dFpsMin = 1e9;
    double dFpsMax = 0;
    long long llEncoded = 0;
    for (int i = 0; i < CHANNELS; ++i) {
        const size_t n = static_cast<size_t>(i);
        const double dFps = static_cast<double>(window.vecVideoAfter[n] - window.vecVideoBefore[n]) / window.dSeconds;
        dFpsMin = std::min(dFpsMin, dFps);
        dFpsMax = std::max(dFpsMax, dFps);
        llEncoded += static_cast<long long>(window.vecVideoAfter[n] - window.vecVideoBefore[n]);
    }
    std::printf("%s%spictures encoded %lld of about %lld the card gave (%d lost, %d out of step); frames per second "
                "per channel %.2f to %.2f, spread %.1f%% of the fastest\n",
                options.bHog ? "under a busy process on every core: " : "",
                options.bFairShare ? "" : "fair share off: ", llEncoded, llPictures, steps.nLost,
                steps.nIrregular, dFpsMin, dFpsMax, dFpsMax > 0 ? 100.0 * (dFpsMax - dFpsMin) / dFpsMax : 0.0);
    if (pProbe) {
        const int nLostInStalls = LostInStalls(vecSteps, stalls);
        std::printf("pictures lost while a CPU stood still %.0f ms or more: %d; at other times: %d\n", STALL_LISTED_MS,
                    nLostInStalls, steps.nLost - nLostInStalls);
    }
    if (static_cast<long long>(llCardDropped) * CARD_LOSS_DIVISOR > llPictures)
        std::printf("NOT COUNTED: the simulated card itself lost more than one block in %d, for want of the CPU: "
                    "the figures above measure the stand-in, not the program\n",
                    CARD_LOSS_DIVISOR);
    // The simulated card's buffers come into memory as it draws into them;
    // a real card's memory is its driver's.
    std::printf("resident memory: %lld MB before the channels started, peak %lld MB, of which the simulated card's "
                "buffers %lld MB: %.1f MB per channel\n",
                llBaseRssKb / 1024, llPeakRssKb / 1024, llCardRiseKb / 1024,
                static_cast<double>(llPeakRssKb - llBaseRssKb - llCardRiseKb) / 1024.0 / CHANNELS);
    if (steps.nLost > 0 || steps.nIrregular > 0)
        std::printf("WARNING: of about %lld input pictures, %d did not reach the encoders and %d reached them out of "
                    "step: the encoders fell behind real time at times\n",
                    llPictures, steps.nLost, steps.nIrregular);
    if (options.bPeers) {
        PEER_CHANNEL_JOB job = PeerJobFor(row, options.enuQuality, CHANNELS);
        job.nPictures = static_cast<int>(llPictures / CHANNELS);
        double dPeerCpu = 0, dPeerWall = 0;
        if (!RunPeers(job, &dPeerCpu, &dPeerWall)) {
            std::printf("FAULT: an ffmpeg peer failed\n");
            bOk = false;
        } else {
            const double dRealTime = job.nPictures * FRAME_PERIOD_MS / 1000.0;
            const double dOursMs = llEncoded ? dProcessCores * window.dSeconds * 1e3 / llEncoded : 0.0;
            const double dPeerMs = dPeerCpu * 1e3 / (CHANNELS * job.nPictures);
            std::printf("eight ffmpeg processes on the channels' jobs at once (x264 preset %s, %d thread%s each, "
                        "output thrown away), %d pictures each: %.2f cores for %.1f s of pictures, done in %.1f s; "
                        "CPU per picture: the channels' process %.2f ms, ffmpeg %.2f ms, ratio %.3f\n",
                        job.x264.pszPreset, job.x264.nThreads, job.x264.nThreads > 1 ? "s" : "", job.nPictures,
                        dPeerCpu / dRealTime, dRealTime, dPeerWall, dOursMs, dPeerMs,
                        dPeerMs > 0 ? dOursMs / dPeerMs : 0.0);
        }
    }
    std::printf("%s\n", bOk ? "RESULT: no sample dropped, one connection per channel, every recording decodes"
                            : "RESULT: FAULTS (see above)");
    return bOk ? 0 : 1;
}
