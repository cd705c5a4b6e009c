// Requests and plane pitch as the frame allocator tests use them.
#pragma once

#include <mfxvideo.h>

// A request of nFrames frames of nWidth x nHeight (crop = size).
inline mfxFrameAllocRequest TestFrameRequest(mfxU32 nFourCC, mfxU16 nWidth, mfxU16 nHeight, mfxU16 nFrames,
                                             mfxU16 nType)
{
    mfxFrameAllocRequest request = {};
    request.Type = nType;
    request.NumFrameMin = request.NumFrameSuggested = nFrames;
    request.Info.FourCC = nFourCC;
    request.Info.Width = nWidth;
    request.Info.Height = nHeight;
    request.Info.CropW = nWidth;
    request.Info.CropH = nHeight;
    return request;
}

// The pitch of a locked frame.
inline mfxU32 TestPitchOf(const mfxFrameData &data)
{
    return (static_cast<mfxU32>(data.PitchHigh) << 16) | data.PitchLow;
}
