// Threads of the software codecs. Every channel runs its own encoder in the
// same process, so the machine's cores are shared between the encoders open
// at once instead of each encoder taking all of them: at eight channels on
// eight cores that is one thread each, which also removes the frame threads'
// latency and their waiting.
#pragma once

// Threads one encoder gets when nEncoders encoders (itself included) run on
// nCores cores: an equal share of the cores, at least one.
int SwCodecThreads(int nCores, int nEncoders);

// The machine's online processors (at least 1).
int SwMachineCores();

// Encoders open in the process now. An encoder takes its seat before its
// codec opens (the result: the open encoders, itself included) and gives it
// back when it is destroyed.
int SwOpenEncoders();
int SwTakeEncoderSeat();
void SwGiveEncoderSeat();

// The channels the program is about to run (see MfxSetExpectedEncoders).
void SwSetExpectedEncoders(int nEncoders);
int SwExpectedEncoders();

// Frame-parallel encoders of one x265 instance for a share of nThreads: up to
// 3, as x265 itself chooses for a whole machine of that size.
int SwX265FrameThreads(int nThreads);
