// What a video input hands out and how fast it runs, from the input signal
// code the card reports and the channel's settings: f = nInputVideoFormat
// (0 1080i, 1 720p), o = nOutputVideoFormat (0 25/30, 1 50/60) and, for the
// preview, r = the global nInputVideoResolution.
#pragma once

#include "foundation/values.h"

#include <cstdint>

enum CAPTURE_PICTURE : int32_t {
    CAPTURE_PICTURE_LIVE = 0,
    CAPTURE_PICTURE_NO_SIGNAL_1280 = 1,
    CAPTURE_PICTURE_NO_SIGNAL_1920 = 2,
    CAPTURE_PICTURE_UNMATCHED_1280 = 3,
    CAPTURE_PICTURE_UNMATCHED_1920 = 4,
};

const ULONG CAPTURE_PICTURE_1920_BYTES = 1920 * 1080 * 3 / 2; // 3,110,400
const ULONG CAPTURE_PICTURE_1280_BYTES = 1280 * 720 * 3 / 2;  // 1,382,400

// The picture the encoder (bPreview false) or the preview gets.
CAPTURE_PICTURE ChooseCapturePicture(bool bPreview, int32_t nCode, uint32_t f, uint32_t o, int r);

// The format of a picture handed out: 1920x1080 pictures are INPUT_1080I_50_60,
// 1280x720 ones INPUT_720P_50_60 (a live picture by its signal code).
INPUT_VIDEO_FORMAT GetCapturePictureFormat(CAPTURE_PICTURE enuPicture, int32_t nCode);

int GetInputFrameRate(int32_t nCode);
int GetOutputFrameRate(int32_t nCode, uint32_t o);
bool IsHalveRate(int32_t nCode, uint32_t f, uint32_t o);
bool IsValidSignalCode(int32_t nCode);
// True when the picture handed out is 1920x1080 (else 1280x720).
bool IsOutputSize1920(int32_t nCode, uint32_t f);
