// Timing arithmetic of the audio encoder: the input sample rate read from the
// spacing of the capture time stamps, frame durations, and the hold-back that
// lines the audio up with the channel's first encoded video frame.
#pragma once

#include "foundation/values.h"

// Bytes of one stereo 16-bit sample frame of the captured PCM.
const ULONG PCM_BYTES_PER_SAMPLE_FRAME = 4;
// The largest audio-to-video gap that is honoured; a larger measurement is
// capped (the card multiplex counts at most 2 s of delay too).
const ULONG MAX_AUDIO_VIDEO_GAP_US = 2000000;
// Audio held while no video frame has been encoded yet: the first frame of a
// run may leave the encoder seconds after its capture, and the audio from
// that frame's time on is kept.
const ULONG AUDIO_HOLD_FOR_VIDEO_US = 6000000;
// How long after the first gap reading the hold-back waits before it settles
// on the smallest reading: the first video frames of a run leave the encoder
// later than the steady ones.
const ULONG AUDIO_VIDEO_SETTLE_US = 1000000;

// Reads the sample rate of a capture block of lBytes stereo 16-bit bytes that
// arrived lGapUs microseconds after the previous one: 48000 or 44100, or 0 when
// the spacing fits neither (also for a gap of 0).
ULONG ReadSampleRate(ULONG lBytes, ULONG lGapUs);

// Duration in microseconds of nSamples samples per channel at lSampleRate Hz
// (truncated); 0 without a rate.
ULONG GetFrameDurationUs(ULONG nSamples, ULONG lSampleRate);

// Gap between an audio frame's capture time and the first encoded video frame,
// in microseconds: 0 when the audio is not later than the video, at most
// MAX_AUDIO_VIDEO_GAP_US.
ULONG GetAudioVideoGapUs(ULONG lAudioTimeUs, ULONG lVideoTimeUs);

// Encoded frames to hold back for a gap: gap / frame duration rounded to the
// nearest frame; 0 without a frame duration.
unsigned int GetHoldBackFrames(ULONG lGapUs, ULONG lFrameDurationUs);

// End of the settle time that begins at lFirstReadingUs (never wraps).
ULONG GetSettleEndUs(ULONG lFirstReadingUs);
