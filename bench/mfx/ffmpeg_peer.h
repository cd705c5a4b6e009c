// ffmpeg as the benchmarks' comparison peer: libx264 set up the way the
// software runtime sets up x264 for a constant-rate channel (no look-ahead), and a child ffmpeg run to its
// end with its CPU time.
#pragma once

#include <sys/resource.h>

#include <functional>
#include <string>
#include <vector>

typedef struct tagX264Peer {
    const char *pszPreset = "faster";
    int nKbps = 6000;       // constant bit rate
    int nBufferKbit = 800;  // the rate-control buffer
    int nGopPicSize = 50;
    int nGopRefDist = 3;    // B frames + 1
    int nRefFrames = 0;     // 0: the preset's
    int nThreads = 0;       // 0: ffmpeg's choice; else that many slice threads
} X264_PEER, *PX264_PEER;

// The output options "-c:v libx264 ..." of the peer.
std::vector<std::string> X264PeerArgs(const X264_PEER &peer);

// User and system time of a rusage, in seconds.
double RusageCpuSeconds(const rusage &usage);

// Runs "ffmpeg <vecArgs>" to its end. With fnFeed the child's standard input
// is a pipe that fnFeed writes to (false: stop feeding, the run failed);
// without, the child reads no standard input. False when ffmpeg could not
// run or did not end with status 0; *pdCpu the child's CPU time in seconds,
// *pllPeakKb (when given) its peak resident memory in kB, as read while it
// ran (every 10 ms).
bool RunFfmpeg(const std::vector<std::string> &vecArgs, const std::function<bool(int nFd)> &fnFeed, double *pdCpu,
               long long *pllPeakKb = nullptr);
