// The preview composition's rules as plain functions: where each channel's
// stream lies in the composed picture, the size of the picture a channel
// hands to the preview, the erasure rectangle's rescale after an input format
// change, and the plane copies between packed pictures and surfaces.
#pragma once

#include "foundation/values.h"

#include <mfxstructures.h>

#include <cstddef>
#include <cstdint>

// Background of the composed picture (dark grey).
const mfxU16 PREVIEW_BACKGROUND_Y = 37;
const mfxU16 PREVIEW_BACKGROUND_U = 128;
const mfxU16 PREVIEW_BACKGROUND_V = 128;
// The composed picture's size.
const int PREVIEW_WIDTH = 1280;
const int PREVIEW_HEIGHT = 720;

// Lays the eight streams of pStreams out. Grid view: stream i on tile i of
// g_VecStreamRect, opaque. Single-channel view: stream nCurSetIndex fills the
// picture, opaque; every other stream becomes invisible (alpha 0) and keeps
// its previous destination. Global alpha is enabled for every stream, except
// for none of them while channel 8 (index 7) is selected.
void SetCompositeLayout(mfxVPPCompInputStream *pStreams, bool bShowOneStream, int nCurSetIndex);

// The size of the picture a channel hands to the preview in a format:
// 1920x1080 for INPUT_1080I_50_60, 1280x720 for INPUT_720P_50_60; false for
// any other value.
bool GetPreviewPictureSize(int nFormat, mfxU16 *pnWidth, mfxU16 *pnHeight);

// A frame description of a packed NV12 picture of nWidth x nHeight: crop the
// picture, size rounded up to multiples of 16, progressive, 25 frames per
// second, every other field 0.
void SetPreviewFrameInfo(mfxFrameInfo *pInfo, mfxU16 nWidth, mfxU16 nHeight);

// One value of the erasure rectangle after the channel's picture left
// nOldFormat: divided by 1.5 when it was 1080 lines, multiplied by 1.5 when it
// was 720, unchanged otherwise (single precision, truncated toward zero).
uint32_t RescaleErasureValue(uint32_t nValue, int nOldFormat);

// The width and height a copy uses: the crop size when both are set, else the
// frame size.
void GetCopySize(const mfxFrameInfo &info, int *pnWidth, int *pnHeight);

// Copies nRows rows of nBytes bytes between planes of different pitches (one
// block when both pitches equal nBytes).
void CopyPlaneRows(uint8_t *pDst, size_t nDstPitch, const uint8_t *pSrc, size_t nSrcPitch, int nBytes, int nRows);

// Copies an NV12 picture of nWidth x nHeight between two pairs of planes
// (luma, interleaved chroma), each pair with its own pitch.
void CopyNV12(uint8_t *pDstY, uint8_t *pDstUV, size_t nDstPitch, const uint8_t *pSrcY, const uint8_t *pSrcUV,
              size_t nSrcPitch, int nWidth, int nHeight);

// Bytes of a packed NV12 picture of nWidth x nHeight.
inline size_t PackedNV12Size(int nWidth, int nHeight)
{
    return static_cast<size_t>(nWidth) * nHeight * 3 / 2;
}

// The plane pitch of a surface's data.
inline size_t SurfacePitch(const mfxFrameData &data)
{
    return (static_cast<size_t>(data.PitchHigh) << 16) | data.PitchLow;
}

// A surface's first luma byte and first chroma byte of its crop region.
inline uint8_t *CropLuma(const mfxFrameData &data, const mfxFrameInfo &info)
{
    return data.Y + info.CropY * SurfacePitch(data) + info.CropX;
}
inline uint8_t *CropChroma(const mfxFrameData &data, const mfxFrameInfo &info)
{
    return data.UV + (info.CropY / 2) * SurfacePitch(data) + info.CropX;
}
