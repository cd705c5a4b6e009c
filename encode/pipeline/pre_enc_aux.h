// One look-ahead record of an H.265 channel: the pre-encoder's input and
// output and the encode control that carries its statistics to the encoder.
#pragma once

#include <mfxvideo.h>
// after mfxvideo.h, which declares the session type
#include <mfxenc.h>
#include <mfxla.h>
#include <mfxstructures.h>

typedef struct PreEncAuxBuffer {
    mfxU16 Locked;          // in-use counter, changed atomically
    mfxENCInput encInput;
    mfxENCOutput encOutput;
    mfxEncodeCtrl encCtrl;
    mfxExtLAFrameStatistics *pStat; // owned statistics buffer
    mfxExtBuffer **ppExtParam;      // owned one-entry list naming it
} PRE_ENC_AUX_BUFFER, *PPRE_ENC_AUX_BUFFER;
