// The encoder's parameter record, zeroed and then filled by the channel driver
// from the settings before every initialisation of the pipeline.
#pragma once

#include "encode/sample_common/sample_defs.h"

#include <mfxstructures.h>

#include <string>

class CVideoCaptureDevice;

// Default member initialisers make every number zero, every pointer null, every flag false and the
// memory type system memory.
struct sInputParams {
    mfxU16 nTargetUsage = 0;
    mfxU32 CodecId = 0;
    mfxU32 FileInputFourCC = 0;
    mfxU32 EncodeFourCC = 0;
    mfxU16 nPicStruct = 0;
    mfxU16 nWidth = 0;
    mfxU16 nHeight = 0;
    mfxF64 dFrameRate = 0;
    mfxU32 nNumFrames = 0;
    mfxU32 nBitRate = 0;
    mfxU16 nGopPicSize = 0;
    mfxU16 nGopRefDist = 0;
    mfxU16 nNumRefFrame = 0;
    mfxU16 nBRefType = 0;
    mfxU16 nPRefType = 0;
    mfxU16 nIdrInterval = 0;
    mfxU16 nDstWidth = 0;
    mfxU16 nDstHeight = 0;
    // The pipeline's allocator code treats only D3D9_MEMORY and D3D11_MEMORY as video memory,
    // which means VA surfaces.
    MemType memType = SYSTEM_MEMORY;
    bool bUseHWLib = false;
    std::string strDevicePath;
    mfxU16 nAsyncDepth = 0;
    mfxU16 gpuCopy = 0;
    mfxU16 nRateControlMethod = 0;
    mfxU16 nLADepth = 0;
    mfxU16 nGPB = 0;
    mfxU16 WeightedPred = 0;
    mfxU16 WeightedBiPred = 0;
    bool bEnableExtLA = false;
    bool enableQSVFF = false;
    bool bSoftRobustFlag = false;
    mfxU16 CodecLevel = 0;
    mfxU16 CodecProfile = 0;
    mfxU16 GopOptFlag = 0;
    mfxU16 WinBRCSize = 0;
    mfxU16 WinBRCMaxAvgKbps = 0;
    mfxU16 ExtBrcAdaptiveLTR = 0;
    mfxU16 nNumSlice = 0;
    int DenoiseFactor = 0;
    // The capture source the encoder reads pictures from.
    CVideoCaptureDevice *pCaptureDevice = nullptr;
    mfxU16 nICQQuality = 0;
    mfxU16 nIBRMaxBitrate = 0;
    bool bCBR = false;
    mfxU16 nDeinterlaceMode = 0;
    bool bDeinterlace = false;
    bool bAspect = false;
    bool bMCTF = false;
    bool bAddLogo = false;
    // The logo's position (top, left) and size (width, height) in pixels.
    mfxU16 nStationTop = 0;
    mfxU16 nStationLeft = 0;
    mfxU16 nStationWidth = 0;
    mfxU16 nStationHeight = 0;
    // Luma, interleaved chroma and alpha planes of the logo.
    mfxU8 *pYStationData = nullptr;
    mfxU8 *pUVStationData = nullptr;
    mfxU8 *pAlphaStationData = nullptr;
    // The rectangle to erase, applied only while bErasureArea is set.
    mfxU16 nErasureAreaTop = 0;
    mfxU16 nErasureAreaHeight = 0;
    mfxU16 nErasureAreaWidth = 0;
    mfxU16 nErasureAreaLeft = 0;
    bool bErasureArea = false;

    // Record fields of features this system never switches on; zero.
    mfxU32 nTimeout = 0;
    mfxU16 nMaxSliceSize = 0;
    mfxU16 nMaxFrameSize = 0;
    mfxU16 BitrateLimit = 0;
    mfxU16 MaxKbps = 0;
    mfxU16 InitialDelayInKB = 0;
    mfxU16 BufferSizeInKB = 0;
    mfxU16 nPerfOpt = 0;
};
