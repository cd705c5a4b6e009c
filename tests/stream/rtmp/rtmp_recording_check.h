// Checks of one nginx recording against the clips that were published.
#pragma once

#include "media_samples.h"
#include "tools/flvread/flv_reader.h"

#include <QString>

#include <vector>

typedef struct tagRecordingExpectation {
    CODEC_ID enuCodec = H264;
    bool bAAC = true;
    int nWidth = 320;
    int nHeight = 240;
    int nFrameRate = 25;
    int nAudioSampleRate = 48000;
    int nAudioDelayFrames = 0;
    // Audio payloads are compared with the clip, placed on the channel's
    // play time by the first video frame: vecWrittenVideoDts is the play
    // time of each video sample the channel wrote, in order
    // (CTestRtmpChannel::GetWrittenVideoDts).
    bool bCompareAudioPayloads = true;
    std::vector<ULONG> vecWrittenVideoDts;
    // What a viewer receives carries onMetaData; nginx's recordings do not,
    // and they repeat the AAC sequence header that nginx keeps for the stream.
    bool bLiveStream = false;
} RECORDING_EXPECTATION;

// Adds GoogleTest failures for every deviation. vecVideo is the video clip
// (its first access unit carries the parameter sets), vecAudio the audio clip.
void CheckRecording(const QString &strFile, const tagRecordingExpectation &expect,
                    const std::vector<tagMediaSample> &vecVideo, const std::vector<tagMediaSample> &vecAudio);
void CheckFlvTags(const std::vector<tagFlvTag> &vecTags, const tagRecordingExpectation &expect,
                  const std::vector<tagMediaSample> &vecVideo, const std::vector<tagMediaSample> &vecAudio);

// The AVC sequence header message body for an SPS and a PPS.
std::vector<uint8_t> ExpectedAvcHeader(const std::vector<uint8_t> &vecSps, const std::vector<uint8_t> &vecPps);

// The recording's tags; a failure when the file does not read.
std::vector<tagFlvTag> ReadRecording(const QString &strFile);
