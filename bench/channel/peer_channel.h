// The job of one channel done by one ffmpeg process: the simulated card's
// 1080i50 pictures of channel 1 (the same pattern the card draws, NV12, on
// ffmpeg's standard input), deinterlaced and scaled to the channel's output
// size, libx264 set as the software runtime sets x264 for the channel's
// encoder parameter row, optionally the channel's AAC tone, and a transport
// stream over UDP or no output at all.
#pragma once

#include "ffmpeg_peer.h"

#include "foundation/values.h"

#include <string>

typedef struct tagPeerChannelJob {
    X264_PEER x264;
    int nOutWidth = 1280;
    int nOutHeight = 720;
    int nPictures = 0;
    bool bRealTime = true;   // one picture per 40 ms; else as fast as ffmpeg takes them
    bool bAudio = true;      // channel 1's tone, stereo 48 kHz, AAC at the channel's rate
    unsigned int nUdpPort = 0; // MPEG-TS to 127.0.0.1:port; 0: encoded and thrown away
} PEER_CHANNEL_JOB, *PPEER_CHANNEL_JOB;

// The job of an H.264 channel of quality enuQuality whose encoder parameter
// row is row, when nEncoders encoders share the machine: the quality's output
// size, and libx264 as the software runtime sets up x264 for the row at the
// quality's constant rate of the default settings (with the constant-rate
// method's buffer of 100 kilobytes). Pictures and outputs left to the caller.
PEER_CHANNEL_JOB PeerJobFor(const ENCODER_PAR_INFO &row, QUALITY_ID enuQuality, int nEncoders);

// Runs the job; false when ffmpeg failed. *pdCpu: ffmpeg's CPU time,
// start-up included; *pllPeakKb (when given): its peak resident memory.
bool RunPeerChannel(const PEER_CHANNEL_JOB &job, double *pdCpu, long long *pllPeakKb = nullptr);
