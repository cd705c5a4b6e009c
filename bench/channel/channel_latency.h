// Capture-to-first-datagram latency of the pictures a channel sent: the
// received transport stream is decoded by ffmpeg, each decoded picture's
// frame counter read from the stamp the simulated card drew into it, its
// capture time taken from the card's trace (the dequeue of that frame
// counter carries the buffer's capture time, on the monotonic clock the
// receiver stamps arrivals with), and its arrival is the arrival of the
// datagram that carries the start of its PES unit (found by the decoded
// picture's presentation time stamp).
#pragma once

#include "ts_capture.h"

#include <string>
#include <vector>

typedef struct tagLatencyResult {
    std::string strError;    // empty when the pictures were measured
    int nDecoded = 0;        // pictures ffmpeg decoded
    int nMeasured = 0;       // of those, with a stamp, a capture time and a datagram
    double dMedianMs = 0;
    double dP95Ms = 0;
    double dMaxMs = 0;
    double dFirstMs = 0;     // the first picture's
    // Of the pictures captured from two GOPs (4 s) after the first one on,
    // past the channel's start-up.
    int nSteady = 0;
    double dSteadyMedianMs = 0;
    double dSteadyP95Ms = 0;
} LATENCY_RESULT;

LATENCY_RESULT MeasureLatency(const std::vector<TIMED_DATAGRAM> &vecDatagrams, const std::string &strCardTrace,
                              int nWidth, int nHeight);
