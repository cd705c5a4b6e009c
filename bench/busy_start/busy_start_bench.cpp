// korvane_busy_start_bench [--starts N] [--busy-seconds S] [--busy N]
//                          [--quiet-seconds Q] [--window W] [--quality 0..6]
//                          [--slow-start MS:SECONDS]
//
// The audio of a start on a busy machine, as a receiver sees it. The real
// program, on the simulated card and the software media runtime under a
// private Xvfb, is started N times (5 by default) by auto start with eight
// UDP channels to 127.0.0.1, odd ones H.264, even ones H.265. N busy loops
// (16) run for the first S seconds (25) of each start; then the machine is
// quiet for Q seconds (50). Over the last W seconds (30) each channel's
// stream is kept and checked by our TS checker: how far each audio frame's
// PTS led the last PCR before it (the smallest and the largest lead), the
// audio frames missing, the video's smallest lead, and the stream's faults.
// A receiver that follows the PCR plays no audio frame with a negative lead.
// With --slow-start the software media runtime's encoders also wait MS
// milliseconds over each picture for their first SECONDS
// (KORVANE_MFX_SLOW_START), so that every channel starts with its pictures
// leaving the encoder late, whatever the machine. Exit status 0 when every
// channel of every start received audio that never led by less than 0.
#include "e2e/e2e_harness.h"
#include "e2e/stream_catcher.h"

#include "bench_options.h"
#include "busy_cpus.h"
#include "program_channels.h"
#include "stream_figures.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const int CHANNELS = 8;
const char STDBUF_LIBRARY[] = "/usr/libexec/coreutils/libstdbuf.so";

typedef struct tagBenchOptions {
    int nStarts = 5;
    int nBusySeconds = 25;
    int nBusyLoops = 16;
    int nQuietSeconds = 50;
    int nWindowSeconds = 30;
    int nQuality = 6;
    QString strSlowStart; // KORVANE_MFX_SLOW_START, "MS:SECONDS"; empty: none
} BENCH_OPTIONS;

bool ParseOptions(int argc, char **argv, BENCH_OPTIONS *pOptions)
{
    const std::vector<INT_OPTION> vecOptions = {
        {"--starts", &pOptions->nStarts, 1, 100},
        {"--busy-seconds", &pOptions->nBusySeconds, 0, 3600},
        {"--busy", &pOptions->nBusyLoops, 0, 256},
        {"--quiet-seconds", &pOptions->nQuietSeconds, 1, 3600},
        {"--window", &pOptions->nWindowSeconds, 1, 3600},
        {"--quality", &pOptions->nQuality, 0, 6},
    };
    for (int i = 1; i < argc; i += 2) {
        if (0 == std::strcmp(argv[i], "--slow-start") && i + 1 < argc) {
            pOptions->strSlowStart = argv[i + 1];
            continue;
        }
        if (!ReadIntOption(argc, argv, i, vecOptions))
            return false;
    }
    return pOptions->nWindowSeconds <= pOptions->nQuietSeconds;
}

// One start; false when the program could not be run. *pstrDelays gets the
// program's lines on the audio delays it settled on.
bool RunStart(const BENCH_OPTIONS &options, std::vector<STREAM_FIGURES> *pvecFigures, std::string *pstrDelays)
{
    CE2EProgram program;
    std::vector<std::unique_ptr<CUdpCatcher>> vecCatchers;
    if (!program.IsReady() || !program.DisableAllOutputs() || !program.SetGlobalSetting("AutoStartEnable", "1"))
        return false;
    for (int nChannel = 1; nChannel <= CHANNELS; ++nChannel) {
        vecCatchers.push_back(std::make_unique<CUdpCatcher>());
        if (!SendUdpChannel(&program, nChannel, options.nQuality, vecCatchers.back()->Port()))
            return false;
    }
    CBusyCpus busy;
    if (options.nBusyLoops > 0)
        busy.Start(options.nBusyLoops);
    const int64_t llStartMs = MonotonicMs();
    // The program's lines as they are written (the settled audio delays),
    // not when its buffer fills.
    QProcessEnvironment env;
    if (!options.strSlowStart.isEmpty())
        env.insert("KORVANE_MFX_SLOW_START", options.strSlowStart);
    if (QFile::exists(STDBUF_LIBRARY)) {
        env.insert("LD_PRELOAD", STDBUF_LIBRARY);
        env.insert("_STDBUF_O", "L");
    }
    if (!program.Start(env))
        return false;
    SleepUntil(llStartMs + options.nBusySeconds * 1000LL);
    busy.Stop();
    const int64_t llEndMs = llStartMs + (options.nBusySeconds + options.nQuietSeconds) * 1000LL;
    SleepUntil(llEndMs - options.nWindowSeconds * 1000LL);
    for (auto &pCatcher : vecCatchers)
        pCatcher->Take(); // before the window
    SleepUntil(llEndMs);
    pvecFigures->clear();
    for (auto &pCatcher : vecCatchers)
        pvecFigures->push_back(JudgeStream(pCatcher->Take()));
    for (const QByteArray &line : program.Output().split('\n')) {
        if (line.contains("audio delay"))
            *pstrDelays += "  " + line.trimmed().toStdString() + "\n";
    }
    return program.IsRunning();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    BENCH_OPTIONS options;
    if (!ParseOptions(argc, argv, &options))
        return PrintUsage(argv[0], "[--starts N] [--busy-seconds S] [--busy N] [--quiet-seconds Q] [--window W] "
                                   "[--quality 0..6] [--slow-start MS:SECONDS]\n  (the window lies within the quiet "
                                   "time)");
    std::printf("%d starts: %d busy loops for %d s, then %d s quiet; the last %d s judged; quality %d%s%s\n",
                options.nStarts, options.nBusyLoops, options.nBusySeconds, options.nQuietSeconds,
                options.nWindowSeconds, options.nQuality, options.strSlowStart.isEmpty() ? "" : "; slow start ",
                options.strSlowStart.toLatin1().constData());
    std::printf("start  ch  codec  audio lead ms (min .. max)  audio units  missing  video min lead ms  errors  "
                "timing  discont\n");
    bool bAllLead = true;
    double dSmallestMs = 1e9;
    for (int nStart = 1; nStart <= options.nStarts; ++nStart) {
        std::vector<STREAM_FIGURES> vecFigures;
        std::string strDelays;
        const bool bRan = RunStart(options, &vecFigures, &strDelays);
        std::fputs(strDelays.c_str(), stdout);
        if (!bRan) {
            std::printf("%5d  the program did not run through\n", nStart);
            bAllLead = false;
            continue;
        }
        for (int i = 0; i < static_cast<int>(vecFigures.size()); ++i) {
            const STREAM_FIGURES &f = vecFigures[static_cast<size_t>(i)];
            if (!f.bReceived) {
                std::printf("%5d  %2d  %s  no audio received\n", nStart, i + 1, i % 2 ? "H.265" : "H.264");
                bAllLead = false;
                continue;
            }
            std::printf("%5d  %2d  %s  %9.1f .. %7.1f       %11d  %7d  %17.1f  %6d  %6d  %7d\n", nStart, i + 1,
                        i % 2 ? "H.265" : "H.264", f.dAudioMinLeadMs, f.dAudioMaxLeadMs, f.nAudioUnits,
                        f.nMissingAudioFrames, f.dVideoMinLeadMs, f.nErrors, f.nTimingErrors, f.nDiscontinuities);
            dSmallestMs = std::min(dSmallestMs, f.dAudioMinLeadMs);
            if (f.dAudioMinLeadMs < 0)
                bAllLead = false;
        }
        std::fflush(stdout);
    }
    std::printf("smallest audio lead over all starts and channels: %.1f ms; %s\n", dSmallestMs,
                bAllLead ? "every channel's audio led its time" : "some audio came after its time");
    return bAllLead ? 0 : 1;
}
