// Version and plug-in identifier look-ups, frame-rate and chroma conversions.
#pragma once

#include "encode/sample_common/sample_defs.h"

#include <mfxplugin.h>
#include <mfxstructures.h>
#include <mfxvp8.h>

// Whether the API version offers the feature. A null version offers nothing;
// the plug-in interface exists from 1.8 up to, not including, 2.0.
bool CheckVersion(const mfxVersion *pVersion, msdkAPIFeature feature);

// The published plug-in identifier of a codec's component for an
// implementation (its base type: MFX_IMPL_SOFTWARE or a hardware one), or the
// null identifier when the Media SDK has no plug-in for it (H.264, for one).
const mfxPluginUID &msdkGetPluginUID(mfxIMPL impl, msdkComponentType type, mfxU32 nCodecId);

// The all-zero identifier.
extern const mfxPluginUID MSDK_PLUGINGUID_NULL;

// Byte-wise equality of two plug-in identifiers.
bool AreGuidsEqual(const mfxPluginUID &guid1, const mfxPluginUID &guid2);

// Frames per second as FrameRateExtN / FrameRateExtD: whole rates over 1, the
// NTSC rates (29.97, 59.94, 23.976) over 1001, anything else over 10000. False,
// and nothing written, for null outputs or a rate that is not a finite number
// in (0, 100000].
bool ConvertFrameRate(mfxF64 dFrameRate, mfxU32 *pnFrameRateExtN, mfxU32 *pnFrameRateExtD);

// The chroma format of a FourCC (MFX_CHROMAFORMAT_YUV420 for NV12); 4:2:0 for
// FourCCs not listed.
mfxU16 FourCCToChroma(mfxU32 nFourCC);
