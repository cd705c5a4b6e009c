// What a received transport stream showed by our TS checker, summed over its
// programs: the audio's lead over the program clock, its units and missing
// frames, the video's lead and the stream's faults.
#pragma once

#include "tools/tscheck/ts_check.h"

#include <QByteArray>

typedef struct tagStreamFigures {
    bool bReceived = false; // audio units after a PCR
    double dAudioMinLeadMs = 0;
    double dAudioMaxLeadMs = 0;
    double dVideoMinLeadMs = 0;
    int nAudioUnits = 0;
    int nMissingAudioFrames = 0;
    int nErrors = 0;       // structure: sync, continuity, CRC, PES
    int nTimingErrors = 0; // PCR backwards, unannounced stamp jumps
    int nDiscontinuities = 0;
} STREAM_FIGURES;

// Checks the stream. bFirstProgramOnly: only the program with the lowest
// number counts (in the card multiplex, program numbers follow the channel
// index: channel 1's, when channel 1 is in it); the faults are the whole
// stream's either way.
STREAM_FIGURES JudgeStream(const QByteArray &data, const TS_CHECK_OPTIONS &options = TS_CHECK_OPTIONS(),
                           bool bFirstProgramOnly = false);
