// The audio-frames benchmark's command line.
#pragma once

typedef struct tagAudioFramesOptions {
    int nChannels = 8;
    int nSeconds = 60;       // judged
    int nBusyLoops = 0;      // running the whole time
    int nWarmupSeconds = 5;  // once every stream flows, not judged
    int nQuality = 6;
    bool bAllOutputs = false; // channel 1 alone, with every output kind
} AUDIO_FRAMES_OPTIONS;

// False on an unknown option, a value out of range, or --channels with
// --all-outputs.
bool ParseAudioFramesOptions(int argc, char **argv, AUDIO_FRAMES_OPTIONS *pOptions);
