// The benchmark's first kind of run: N channels of the real program, each
// sending UDP to a receiver of its own on 127.0.0.1, judged over the window.
#pragma once

#include "audio_frames_options.h"

// Prints one line per channel, a total and the memory; returns the exit
// status: 0 when every channel received audio and none missed more frames
// than the card dropped on it, 1 otherwise.
int RunUdpChannels(const AUDIO_FRAMES_OPTIONS &options);
