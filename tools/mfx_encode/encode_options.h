// Command line of mfx_encode.
#pragma once

#include <mfxdefs.h>

#include <string>

typedef struct tagEncodeOptions {
    mfxU32 nCodecId = 0x20435641; // MFX_CODEC_AVC
    int nWidth = 640;
    int nHeight = 360;
    mfxU32 nFpsNum = 25;
    mfxU32 nFpsDen = 1;
    int nFrames = 250;
    std::string strInput;  // raw NV12; empty = generated moving pattern
    std::string strOutput; // elementary stream
    std::string strCsv;    // one line per encoded frame
    int nRateControl = 1;  // Media SDK method number
    int nKbps = 1000;
    int nMaxKbps = 0;
    int nBufferKB = 0;
    int nQuality = 26; // ICQ quality
    int nWinBrcSize = 0;
    int nWinBrcKbps = 0;
    int nGop = 50;
    int nRefDist = 1;
    int nIdrInterval = 0;
    int nProfile = 0;
    int nLevel = 0;
    int nTargetUsage = 7;
    int nLookAhead = 0; // >0: run the look-ahead pre-encoder of this depth first
    int nMarker = -1;   // -1 none, 0 capped rate, 1 constant rate (channel 0)
    int nQpOffset = 0;
    int nQpOffsetAt = -1; // frame from which the QP offset applies
    int nForceIdrAt = -1; // frame forced to IDR through the encode control
} ENCODE_OPTIONS, *PENCODE_OPTIONS;

// Parses argv; false with a message on stderr for a bad command line.
bool ParseEncodeOptions(int argc, char **argv, ENCODE_OPTIONS *pOptions);
