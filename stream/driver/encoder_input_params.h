// The encoder's parameter record filled from the settings: the channel's
// settings copy, the global settings, the encoder parameter row chosen for
// this start, the channel's logo and what the capture device reports. Pure
// functions, so the whole mapping can be checked without a card.
#pragma once

#include "encode/pipeline/input_params.h"
#include "foundation/values.h"

class CVideoCaptureDevice;

// What the channel's video capture device reports at initialisation time.
typedef struct tagEncoderDeviceFacts {
    CVideoCaptureDevice *pCaptureDevice = nullptr;
    unsigned short nCaptureWidth = 0;
    unsigned short nCaptureHeight = 0;
    int nOutputFrameRate = 0;
} ENCODER_DEVICE_FACTS, *PENCODER_DEVICE_FACTS;

// Everything the mapping reads, gathered by the channel driver.
typedef struct tagEncoderInputSources {
    const GLOBAL_SETTING_INFO *pGlobal = nullptr;
    const CHANNEL_SETTING_INFO *pChannel = nullptr;
    const ENCODER_PAR_INFO *pEncoderPar = nullptr;
    mfxU16 WeightedPred = 0;
    const STATION_DATA *pStation = nullptr; // the channel's logo; null for none
    ENCODER_DEVICE_FACTS device;
} ENCODER_INPUT_SOURCES, *PENCODER_INPUT_SOURCES;

// A setting stored into a 16-bit field: out-of-range values are clamped to
// 0..65535 rather than wrapped.
mfxU16 ClampToU16(long long llValue);

// Output picture size of a quality level; false (sizes unchanged) outside 0..6.
bool GetQualityOutputSize(int nQuality, unsigned short &nDstWidth, unsigned short &nDstHeight);

// ICQ quality, bit rate and quality-driven maximum rate of a quality level for
// H.264 or H.265; false (all three unchanged) outside 0..6.
bool GetQualityEncodePar(const GLOBAL_SETTING_INFO &global, int nQuality, bool b265, unsigned short &nICQQuality,
                         unsigned int &nBitrate, unsigned short &nIBRMaxBitrate);

// The output frame rate is 50 or 60.
bool Is5060FrameRate(int nOutputFrameRate);

// Fills pParams (expected zeroed) from the sources. nChannelIndex only names
// the channel in the diagnostic line.
void FillEncoderInputParams(const ENCODER_INPUT_SOURCES &sources, int nChannelIndex, sInputParams *pParams);
