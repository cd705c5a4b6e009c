/*
 * Runs the program on channel 1 with UDP, HTTP, RTMP and the card multiplex on together, then
 * judges each output's audio over one window against the card's drops. Setup runs in a fixed
 * order: nginx first, then the program's settings, then a loaded start; every output must carry
 * data before the warm-up, and all captures are marked or drained at the window's start so the
 * warm-up's data is left out.
 */
#include "all_outputs_run.h"

#include "e2e/e2e_harness.h"
#include "e2e/stream_catcher.h"

#include "busy_cpus.h"
#include "card_multiplex.h"
#include "judged_window.h"
#include "program_channels.h"
#include "rtmp_recording.h"
#include "run_steps.h"
#include "stream_figures.h"

#include <cstdio>

namespace {

const int CHANNEL = 1;
const char STREAM_NAME[] = "ch1"; // HTTP and RTMP

// One output's figures. Its faults: the TS checker's structural errors, for
// RTMP the audio stamps that went back.
typedef struct tagOutputFigures {
    const char *pszName;
    bool bReceived;
    int nAudioUnits;
    int nMissingFrames;
    int nFaults;
} OUTPUT_FIGURES;

OUTPUT_FIGURES FromStream(const char *pszName, const STREAM_FIGURES &figures)
{
    // Maps the TS checker's figures onto one row; its structural errors become the faults.
    return {pszName, figures.bReceived, figures.nAudioUnits, figures.nMissingAudioFrames, figures.nErrors};
}

} // namespace

int RunAllOutputs(const AUDIO_FRAMES_OPTIONS &options)
{
    std::printf("channel %d (%s), quality %d: UDP, HTTP, RTMP and the card multiplex at once; %d busy loops; warm-up "
                "%d s, then %d s judged\n",
                CHANNEL, ChannelCodecName(CHANNEL), options.nQuality, options.nBusyLoops, options.nWarmupSeconds,
                options.nSeconds);
    // nginx outlives the program: objects end in the reverse order.
    CRtmpRecording rtmp;
    if (!rtmp.Start()) {
        std::printf("nginx with its RTMP module does not start\n");
        return 1;
    }
    CE2EProgram program;
    CUdpCatcher udp;
    CCardMultiplex multiplex(program.FilePath("card_output.ts"));
    const unsigned int nHttpPort = FreeLocalPort(SOCK_STREAM);
    // Short-circuits at the first failing step, so later settings are not attempted; bSet is
    // handed to StartLoaded rather than checked here.
    const bool bSet = program.IsReady() && 0 != udp.Port() && 0 != nHttpPort && program.DisableAllOutputs() &&
                      program.SetGlobalSetting("AutoStartEnable", "1") &&
                      program.SetGlobalSetting("HttpServerPort", QString::number(nHttpPort)) &&
                      multiplex.SwitchOn(&program) && SendUdpChannel(&program, CHANNEL, options.nQuality, udp.Port()) &&
                      SetChannelSettings(&program, CHANNEL,
                                         {"httpEnable", "1", "httpUrlChannelName", STREAM_NAME, "rtmpEnable1", "1",
                                          "rtmpAddr1", rtmp.PublishAddress(STREAM_NAME)});
    QProcessEnvironment env;
    multiplex.AddEnvironment(&env);
    CBusyCpus busy;
    if (!StartLoaded(&program, bSet, options.nBusyLoops, &busy, env))
        return 1;
    // One deadline is shared by all four waits, each given what remains of it, so the outputs are
    // checked in order and the first silent one is reported.
    const int64_t llDeadlineMs = StreamsDeadlineMs();
    const char *pszSilent = nullptr;
    if (!udp.WaitForData(RemainingMs(llDeadlineMs)))
        pszSilent = "UDP";
    else if (0 == WaitForListener(nHttpPort, RemainingMs(llDeadlineMs)))
        pszSilent = "HTTP";
    else if (!rtmp.WaitForAudio(RemainingMs(llDeadlineMs)))
        pszSilent = "RTMP";
    else if (!multiplex.WaitForOutput(RemainingMs(llDeadlineMs)))
        pszSilent = "the card multiplex";
    if (nullptr != pszSilent) {
        std::printf("%s carried nothing\n", pszSilent);
        return 1;
    }
    CJudgedWindow window(program, 1);
    window.WarmUp(options.nWarmupSeconds);
    // Drained and thrown away so the judged UDP data starts with the window, like the marks on the
    // multiplex and the RTMP recording.
    udp.Take(); // the warm-up's
    multiplex.MarkWindowStart();
    rtmp.MarkWindowStart();
    // curl reads the HTTP stream for the window's length.
    const QByteArray http = FetchWithCurl(QString("http://127.0.0.1:%1/%2").arg(nHttpPort).arg(STREAM_NAME),
                                          program.FilePath("http.ts"), options.nSeconds);
    // Taken right after curl returns, so UDP covers about the same window as HTTP.
    const QByteArray udpStream = udp.Take();
    const STREAM_FIGURES multiplexFigures = multiplex.JudgeWindow();
    const FLV_AUDIO_FIGURES rtmpFigures = rtmp.JudgeWindow();
    window.End();
    // Whether the program still runs after the window, handed to FinishRun.
    const bool bRanThrough = program.IsRunning();

    const OUTPUT_FIGURES aOutputs[] = {
        FromStream("UDP", JudgeStream(udpStream)),
        FromStream("HTTP", JudgeStream(http)),
        {"RTMP", rtmpFigures.nFrames > 0, rtmpFigures.nFrames, rtmpFigures.nMissingFrames, rtmpFigures.nBackwards},
        FromStream("card multiplex", multiplexFigures),
    };
    const int nDropped = window.DroppedInWindow(CHANNEL);
    std::printf("output          AAC units  missing  faults\n");
    bool bAllWithin = true;
    for (const OUTPUT_FIGURES &output : aOutputs) {
        std::printf("%-14s  %9d  %7d  %6d%s\n", output.pszName, output.nAudioUnits, output.nMissingFrames,
                    output.nFaults, output.bReceived ? "" : "  no audio received");
        // An output passes only when it received audio and missed no more frames than the card
        // dropped in the window; e.g. 3 missing with 3 dropped passes, 4 fails.
        bAllWithin = bAllWithin && output.bReceived && output.nMissingFrames <= nDropped;
    }
    std::printf("(faults: structural errors of the transport streams, audio stamps going back in the RTMP "
                "recording)\n");
    std::printf("audio blocks the card dropped on channel %d: %d in the window, %d since stream on\n", CHANNEL,
                nDropped, window.DroppedSinceStart(CHANNEL));
    return FinishRun(window, bRanThrough, bAllWithin, "output");
}
