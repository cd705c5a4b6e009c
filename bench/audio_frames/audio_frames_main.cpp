// korvane_audio_frames_bench [--channels N] [--seconds S] [--busy B]
//                            [--warmup W] [--quality 0..6] [--all-outputs]
//
// Whether audio frames go missing from the program's streams beyond the
// blocks the capture card itself lost. The real program, on the simulated
// card and the software media runtime under a private Xvfb, is started by
// auto start while B busy loops (none by default) run the whole time. Once
// every stream flows, W seconds (5) of warm-up are left out and the next S
// seconds (60) are judged.
//
// By default N channels (8), odd ones H.264 and even ones H.265, each send
// UDP to a receiver of their own on 127.0.0.1; per channel our TS checker
// counts the AAC units and the audio frames missing, beside the audio blocks
// the card dropped on the channel (from its trace: from up to five seconds
// before the window, within the warm-up, since a block lost there reaches
// the stream later; and since stream on). With --all-outputs channel 1 alone has UDP, HTTP (read by
// curl from the program's server), RTMP (to a local nginx that records it;
// missing frames from the FLV audio stamps) and the card multiplex (the
// simulated card's ASI output dumped to a file, channel 1's program) on at
// once, each judged over the same window. The program's resident memory at
// the window's end and its peak are printed whole and per channel.
//
// Exit status 0 when every stream carried audio and none missed more frames
// than the card dropped on its channel; 1 otherwise; 2 on a bad option.
// KORVANE_E2E_RUN_DIR runs another build's run directory.
#include "all_outputs_run.h"
#include "audio_frames_options.h"
#include "bench_options.h"
#include "udp_channels_run.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    AUDIO_FRAMES_OPTIONS options;
    if (!ParseAudioFramesOptions(argc, argv, &options))
        return PrintUsage(argv[0], "[--channels 1..8] [--seconds S] [--busy B] [--warmup W] [--quality 0..6] "
                                   "[--all-outputs]\n  (--all-outputs runs channel 1 alone: no --channels with it)");
    const int nStatus = options.bAllOutputs ? RunAllOutputs(options) : RunUdpChannels(options);
    std::fflush(stdout);
    return nStatus;
}
