/*
 * Reads the audio-frames benchmark's command line into the options. `--all-outputs` is a bare
 * flag, and every other argument must be a whole-number option followed by its value.
 */
#include "audio_frames_options.h"

#include "bench_options.h"

#include <cstring>

bool ParseAudioFramesOptions(int argc, char **argv, AUDIO_FRAMES_OPTIONS *pOptions)
{
    const std::vector<INT_OPTION> vecOptions = {
        {"--channels", &pOptions->nChannels, 1, 8},
        {"--seconds", &pOptions->nSeconds, 1, 86400},
        {"--busy", &pOptions->nBusyLoops, 0, 256},
        {"--warmup", &pOptions->nWarmupSeconds, 0, 3600},
        {"--quality", &pOptions->nQuality, 0, 6},
    };
    bool bChannelsGiven = false;
    for (int i = 1; i < argc; ++i) {
        if (0 == std::strcmp(argv[i], "--all-outputs")) {
            pOptions->bAllOutputs = true;
            continue;
        }
        if (!ReadIntOption(argc, argv, i, vecOptions))
            return false;
        bChannelsGiven = bChannelsGiven || 0 == std::strcmp(argv[i], "--channels");
        // Skips the value that ReadIntOption has just accepted.
        ++i;
    }
    // Choosing channels and asking for every output kind exclude each other, so the pair is
    // refused.
    return !(bChannelsGiven && pOptions->bAllOutputs);
}
