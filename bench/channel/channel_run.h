// One EXCELLENT H.264 channel of the simulated card (1080i50 in, 1280 x 720
// out) run in real time by the channel driver, sending MPEG-TS over UDP to a
// receiver on 127.0.0.1; what it cost and what arrived.
//
// The channel's CPU time is the process's less the threads that stand in for
// the card and the receiving end: the receiver, the main thread, and the
// capture polling threads of every channel, which with the simulated card
// also draw the pictures of all eight inputs (a real card writes them by
// DMA). Channel 1's own polling threads are counted again, less the time the
// card's drawing of its pictures takes (measured here on the same pattern).
#pragma once

#include "foundation/values.h"
#include "ts_capture.h"

#include <string>
#include <vector>

typedef struct tagChannelRunResult {
    std::string strError;      // empty when the channel ran
    double dSeconds = 0;       // from the channel's start to its stop
    double dCpuSeconds = 0;    // the channel's, as above
    double dExcludedSeconds = 0; // the stand-in threads' CPU time left out
    double dDrawingSeconds = 0;  // of channel 1's polling threads, the card's drawing left out
    long long llPictures = 0;  // encoded video pictures
    // Peak resident memory over what the process held before the channel
    // started, less the simulated card's buffers (a real card's memory is
    // the driver's).
    long long llPeakRiseKb = 0;
    ENCODER_PAR_INFO row;      // the channel's encoder parameter row
    std::vector<TIMED_DATAGRAM> vecDatagrams;
    std::string strCardTrace;  // the card's call trace, when asked for
} CHANNEL_RUN_RESULT;

// Runs the channel for nSeconds; with bTrace the card traces its calls into
// a scratch file (its dequeues carry every picture's sequence number and
// capture time), which the result names and the caller removes.
CHANNEL_RUN_RESULT RunChannel(int nSeconds, bool bTrace);

// CPU seconds of the simulated card drawing one 1920 x 1080 interlaced
// picture of its pattern into one of its buffers in turn.
double MeasureCardDrawingSeconds();
