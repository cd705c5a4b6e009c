// The benchmark's second kind of run: channel 1 of the real program alone
// with every output kind on at once (UDP, HTTP, RTMP to a local nginx and
// the card multiplex), each output's audio judged over the same window.
#pragma once

#include "audio_frames_options.h"

// Prints one line per output, the card's drops on the channel and the
// memory; returns the exit status: 0 when every output carried audio and
// none missed more frames than the card dropped, 1 otherwise.
int RunAllOutputs(const AUDIO_FRAMES_OPTIONS &options);
