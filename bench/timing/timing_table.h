// The timing benchmark's table: one row per run with the figures an analyser
// reports, and whether the run meets the limits: PCRs at most 40 ms apart,
// in the multiplex within 1 ms of their byte position, no unit more than a
// second ahead of the PCR, no time-stamp jump or
// PCR stepping back, no discontinuity, every program's audio starting within
// 100 ms of its video, and RTP time stamps on the 90 kHz clock. RTMP runs
// have a table of their own: composition offsets within the reorder delay
// (B frames + 1 frame periods), headers at time stamp 0, audio start.
#pragma once

#include "timing_run.h"

#include <string>

// Frame period of the channels' output, ms (25 frames per second).
const int TIMING_FRAME_MS = 40;
// B frames of the default encoder parameters (GopRefDist 3).
const int TIMING_B_FRAMES = 2;

// The limits with every CPU busy: PCRs at most 100 ms apart, and time bases
// that change with their announcement and leads that move are allowed.
void SetBusyLimits();

// Whether the run meets the limits; *pstrWhy names the first it misses.
bool MeetsTimingLimits(const TIMING_RUN &run, const TIMING_RESULT &result, std::string *pstrWhy);

std::string FormatTimingHeader(bool bRtmp);
std::string FormatTimingRow(const TIMING_RUN &run, const TIMING_RESULT &result);
