// Decodes a whole recording with ffprobe: the streams it holds with the
// frames that decoded, and whatever the decoders complained about.
#pragma once

#include <QString>

typedef struct tagRecordingDecode {
    bool bRan = false;      // ffprobe ran and finished
    QString strVideoCodec;  // "h264", ...
    QString strAudioCodec;  // "aac", ...
    long long llVideoFrames = 0;
    long long llAudioFrames = 0;
    QString strErrors;      // decoder messages; empty when every frame decoded cleanly
} RECORDING_DECODE, *PRECORDING_DECODE;

RECORDING_DECODE DecodeRecording(const QString &strFile);
