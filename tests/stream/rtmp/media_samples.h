// Real encoded media for the RTMP tests, made with the ffmpeg command line:
// H.264/H.265 Annex B access units and AAC (ADTS) or MP3 frames, stamped in
// 90 kHz units like the channel's encoders do.
#pragma once

#include "foundation/values.h"

#include <QString>

#include <cstdint>
#include <vector>

typedef struct tagMediaSample {
    std::vector<uint8_t> vecData;
    ULONG lTimeStamp = 0;
    ULONG lDecodeTimeStamp = 0;
    bool bKey = false;
} MEDIA_SAMPLE;

typedef struct tagVideoClipParams {
    CODEC_ID enuCodec = H264;
    int nWidth = 320;
    int nHeight = 240;
    int nFrameRate = 25;
    int nFrames = 50;
    int nGop = 25;
    int nBitRateKbps = 0; // 0: the encoder's default rate control
} VIDEO_CLIP_PARAMS;

// Runs a program and waits; true on exit status 0. stdout and stderr are
// collected into pstrOutput when given.
bool RunProgram(const QString &strProgram, const QStringList &listArgs, QString *pstrOutput = nullptr,
                int nTimeoutMs = 60000);

// The clip's access units with PTS = DTS = index * 90000 / rate; false when
// ffmpeg fails. The encoder writes access unit delimiters.
bool MakeVideoClip(const QString &strDir, const tagVideoClipParams &clip, std::vector<tagMediaSample> &vecSamples);
// Stereo tone frames: AAC in ADTS or MP3, time stamps from the frame length.
bool MakeAudioClip(const QString &strDir, bool bAAC, int nSampleRate, double dSeconds,
                   std::vector<tagMediaSample> &vecSamples);

// Splits an Annex B stream at its access unit delimiters.
std::vector<std::vector<uint8_t>> SplitAccessUnits(const std::vector<uint8_t> &vecStream, bool bHevc);

// The sample as a tagSample record for a CLoopListBuffer.
std::vector<uint8_t> ToSampleRecord(const tagMediaSample &sample);
