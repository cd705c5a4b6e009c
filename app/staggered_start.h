// When the staggered start lets the next channel go: once the previous
// channel's encoder has come up (its video thread stores its start time) and
// a pause proportional to the next channel's GOP length has passed since, so
// that no two encoders initialise at the same moment. A previous encoder that
// does not come up in time (no input, a failed initialisation) holds the
// rest back no longer than that.
#pragma once

#include <cstdint>

// How long the previous channel's encoder may take to come up, and the
// longest pause after it, in milliseconds.
const int64_t ENCODER_START_LIMIT_MS = 5000;
// The pause per GOP picture, in milliseconds.
const int64_t START_PAUSE_PER_GOP_PICTURE_MS = 5;

enum START_STEP : int {
    START_STEP_WAIT = 0,    // look again shortly
    START_STEP_GO = 1,      // the previous encoder is up and the pause is over
    START_STEP_GIVE_UP = 2, // the previous encoder did not come up in time
};

// llNowMs: the wall clock (milliseconds since the epoch, the clock of
// llEncoderStartMs); llEncoderStartMs: the previous encoder's start time, 0
// while none is known; nGopPicSize: the next channel's GOP length (0 when
// unknown: no pause); llWaitedMs: how long the previous channel has been
// starting, on a steady clock.
START_STEP NextStartStep(int64_t llNowMs, int64_t llEncoderStartMs, int nGopPicSize, int64_t llWaitedMs);
