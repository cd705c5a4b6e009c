/*
 * Runs N UDP channels of the real program, each feeding its own catcher. After the start, one
 * shared deadline bounds the waits for every channel's first data. The judged window then warms
 * up, discards what the catchers gathered so far, sleeps through the window, and takes each
 * stream. Each stream's missing audio frames are compared with the card's drops on that channel
 * over the same span.
 */
#include "udp_channels_run.h"

#include "e2e/e2e_harness.h"
#include "e2e/stream_catcher.h"

#include "busy_cpus.h"
#include "judged_window.h"
#include "program_channels.h"
#include "run_steps.h"
#include "stream_figures.h"

#include <cstdio>
#include <memory>
#include <vector>

int RunUdpChannels(const AUDIO_FRAMES_OPTIONS &options)
{
    std::printf("%d UDP channels (odd H.264, even H.265), quality %d, %d busy loops; warm-up %d s, then %d s "
                "judged\n",
                options.nChannels, options.nQuality, options.nBusyLoops, options.nWarmupSeconds, options.nSeconds);
    CE2EProgram program;
    std::vector<std::unique_ptr<CUdpCatcher>> vecCatchers;
    // bSet carries the first failure forward, so later channels are not set up and StartLoaded
    // reports the failed setup.
    bool bSet = program.IsReady() && program.DisableAllOutputs() && program.SetGlobalSetting("AutoStartEnable", "1");
    for (int nChannelNum = 1; bSet && nChannelNum <= options.nChannels; ++nChannelNum) {
        vecCatchers.push_back(std::make_unique<CUdpCatcher>());
        // A catcher whose port is 0 counts as a setup failure.
        bSet = 0 != vecCatchers.back()->Port() &&
               SendUdpChannel(&program, nChannelNum, options.nQuality, vecCatchers.back()->Port());
    }
    CBusyCpus busy;
    if (!StartLoaded(&program, bSet, options.nBusyLoops, &busy))
        return 1;
    // A single deadline for all channels, so a slow first channel leaves less time for the rest.
    const int64_t llDeadlineMs = StreamsDeadlineMs();
    for (size_t i = 0; i < vecCatchers.size(); ++i) {
        // Channels are waited for in order; the first silent one ends the run with status 1.
        if (!vecCatchers[i]->WaitForData(RemainingMs(llDeadlineMs))) {
            std::printf("channel %zu sent nothing\n", i + 1);
            return 1;
        }
    }
    CJudgedWindow window(program, options.nChannels);
    window.WarmUp(options.nWarmupSeconds);
    for (auto &pCatcher : vecCatchers)
        pCatcher->Take(); // the warm-up's
    SleepUntil(MonotonicMs() + options.nSeconds * 1000LL);
    std::vector<QByteArray> vecStreams;
    for (auto &pCatcher : vecCatchers)
        vecStreams.push_back(pCatcher->Take());
    // End reads the drops and the memory right after the streams are taken, so both cover the same
    // window.
    window.End();
    // A program that exited during the window fails the run, even if its streams looked good.
    const bool bRanThrough = program.IsRunning();

    std::printf(" ch  codec  AAC units  missing  card dropped (window / since start)  errors\n");
    bool bAllWithin = true;
    STREAM_FIGURES total;
    int nDroppedTotal = 0;
    int nDroppedSinceStartTotal = 0;
    for (int nChannelNum = 1; nChannelNum <= options.nChannels; ++nChannelNum) {
        // Channel numbers start at 1 and the vector index at 0.
        const STREAM_FIGURES f = JudgeStream(vecStreams[static_cast<size_t>(nChannelNum - 1)]);
        const int nDropped = window.DroppedInWindow(nChannelNum);
        std::printf("%3d  %s  %9d  %7d  %19d / %-13d  %6d%s\n", nChannelNum, ChannelCodecName(nChannelNum),
                    f.nAudioUnits, f.nMissingAudioFrames, nDropped, window.DroppedSinceStart(nChannelNum),
                    f.nErrors, f.bReceived ? "" : "  no audio received");
        // A channel passes only when audio arrived and its missing frames do not exceed the card's
        // drops in the window. For example, 3 missing against 2 dropped fails.
        bAllWithin = bAllWithin && f.bReceived && f.nMissingAudioFrames <= nDropped;
        total.nAudioUnits += f.nAudioUnits;
        total.nMissingAudioFrames += f.nMissingAudioFrames;
        total.nErrors += f.nErrors;
        nDroppedTotal += nDropped;
        nDroppedSinceStartTotal += window.DroppedSinceStart(nChannelNum);
    }
    std::printf("all         %9d  %7d  %19d / %-13d  %6d\n", total.nAudioUnits, total.nMissingAudioFrames,
                nDroppedTotal, nDroppedSinceStartTotal, total.nErrors);
    return FinishRun(window, bRanThrough, bAllWithin, "channel");
}
