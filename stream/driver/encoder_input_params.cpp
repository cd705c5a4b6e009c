/*
 * Maps the channel settings copy, the global settings, the chosen encoder parameter row and the
 * capture device's report onto one sInputParams record. A seven-row table indexed by quality gives
 * the output size, an offset added to the global ICQ minimum, and member pointers that pick which
 * global bit-rate fields apply for H.264 and for H.265. FillEncoderInputParams checks its inputs,
 * fills the common fields, then the codec's fields, then the logo and erasure fields. The order
 * matters: the H.264 step reads the rate-control method and output width that the common step
 * wrote. Settings headed for 16-bit fields pass through ClampToU16.
 */
#include "stream/driver/encoder_input_params.h"

#include "foundation/diag.h"

#include <mfxstructures.h>

#include <cstdio>

namespace {

// The member pointers let one row name the GLOBAL_SETTING_INFO field to read for each codec, so
// GetQualityEncodePar needs no switch on the quality.
typedef struct tagQualityRow {
    unsigned short nWidth;
    unsigned short nHeight;
    int nICQOffset;
    int GLOBAL_SETTING_INFO::*pnBitrate;
    int GLOBAL_SETTING_INFO::*pnBitrateH265;
    int GLOBAL_SETTING_INFO::*pnMaxBitrate;
    int GLOBAL_SETTING_INFO::*pnMaxBitrateH265;
} QUALITY_ROW;

// Indexed by QUALITY_ID. ULTRA shares SUPER's ICQ offset.
const QUALITY_ROW g_aQualityRows[QUALITY_NUM] = {
    {1920, 1080, 0, &GLOBAL_SETTING_INFO::nSuperBitrate, &GLOBAL_SETTING_INFO::nSuperBitrateH265,
     &GLOBAL_SETTING_INFO::nIBRMaxSuperBitrate, &GLOBAL_SETTING_INFO::nIBRMaxSuperBitrateH265},
    {1440, 1080, 0, &GLOBAL_SETTING_INFO::nUltraBitrate, &GLOBAL_SETTING_INFO::nUltraBitrateH265,
     &GLOBAL_SETTING_INFO::nIBRMaxUltraBitrate, &GLOBAL_SETTING_INFO::nIBRMaxUltraBitrateH265},
    {1280, 720, 1, &GLOBAL_SETTING_INFO::nExcellentBitrate, &GLOBAL_SETTING_INFO::nExcellentBitrateH265,
     &GLOBAL_SETTING_INFO::nIBRMaxExcellentBitrate, &GLOBAL_SETTING_INFO::nIBRMaxExcellentBitrateH265},
    {1120, 630, 2, &GLOBAL_SETTING_INFO::nGoodBitrate, &GLOBAL_SETTING_INFO::nGoodBitrateH265,
     &GLOBAL_SETTING_INFO::nIBRMaxGoodBitrate, &GLOBAL_SETTING_INFO::nIBRMaxGoodBitrateH265},
    {960, 540, 3, &GLOBAL_SETTING_INFO::nFairBitrate, &GLOBAL_SETTING_INFO::nFairBitrateH265,
     &GLOBAL_SETTING_INFO::nIBRMaxFairBitrate, &GLOBAL_SETTING_INFO::nIBRMaxFairBitrateH265},
    {800, 468, 4, &GLOBAL_SETTING_INFO::nPoorBitrate, &GLOBAL_SETTING_INFO::nPoorBitrateH265,
     &GLOBAL_SETTING_INFO::nIBRMaxPoorBitrate, &GLOBAL_SETTING_INFO::nIBRMaxPoorBitrateH265},
    {480, 272, 5, &GLOBAL_SETTING_INFO::nMobileBitrate, &GLOBAL_SETTING_INFO::nMobileBitrateH265,
     &GLOBAL_SETTING_INFO::nIBRMaxMobileBitrate, &GLOBAL_SETTING_INFO::nIBRMaxMobileBitrateH265},
};

// The table has QUALITY_NUM rows, so this is the one bounds check in front of every lookup into
// it.
bool IsValidQuality(int nQuality)
{
    return nQuality >= 0 && nQuality < QUALITY_NUM;
}

// The input size comes from the capture device, but the output size and rates come from the
// quality table. GetQualityEncodePar's result is not checked, so an invalid quality leaves those
// fields as they were in the zeroed record.
void FillCommonFields(const ENCODER_INPUT_SOURCES &src, sInputParams &p)
{
    const ENCODER_PAR_INFO &row = *src.pEncoderPar;
    p.bUseHWLib = true;
    p.memType = D3D9_MEMORY;
    p.pCaptureDevice = src.device.pCaptureDevice;
    p.gpuCopy = MFX_GPUCOPY_OFF;
    p.FileInputFourCC = p.EncodeFourCC = MFX_FOURCC_NV12;
    p.nPicStruct = MFX_PICSTRUCT_PROGRESSIVE;
    p.nWidth = src.device.nCaptureWidth;
    p.nHeight = src.device.nCaptureHeight;
    GetQualityOutputSize(src.pChannel->enuQuality, p.nDstWidth, p.nDstHeight);
    unsigned int nBitrate = 0;
    GetQualityEncodePar(*src.pGlobal, src.pChannel->enuQuality, src.pChannel->enuCodec == H265, p.nICQQuality,
                        nBitrate, p.nIBRMaxBitrate);
    p.nBitRate = nBitrate;
    p.DenoiseFactor = 100;
    p.nDeinterlaceMode = 2;
    p.bSoftRobustFlag = true;
    // Global encode mode 0 selects CBR; any other value leaves bCBR false.
    p.bCBR = src.pGlobal->nEncodeMode == 0;
    p.nRateControlMethod = ClampToU16(row.nRateControlMethod);
    p.nTargetUsage = ClampToU16(row.nTargetUsage);
    // The value is widened before it is doubled, so a large row value clamps to 65535 instead of
    // overflowing int. For example, a GOP of 30 becomes 60 at 50 or 60 fps and stays 30 at 25 fps.
    const long long llGop = row.nGopPicSize;
    p.nGopPicSize = ClampToU16(Is5060FrameRate(src.device.nOutputFrameRate) ? llGop * 2 : llGop);
    p.nGopRefDist = ClampToU16(row.nGopRefDist);
    p.GopOptFlag = ClampToU16(row.nGopOptFlag);
    p.CodecLevel = ClampToU16(row.nCodecLevel);
    p.nAsyncDepth = ClampToU16(row.nAsyncDepth);
    p.nNumRefFrame = ClampToU16(row.nNumRefFrame);
    p.nBRefType = ClampToU16(row.nBRefType);
}

// Unlike the H.264 step, the look-ahead depth is taken from the row whether or not the row enables
// look-ahead.
void FillH265Fields(const ENCODER_INPUT_SOURCES &src, sInputParams &p)
{
    p.CodecId = MFX_CODEC_HEVC;
    p.bDeinterlace = true;
    p.nGPB = 1;
    p.bMCTF = false;
    p.nIdrInterval = 1;
    p.bEnableExtLA = p.enableQSVFF = true;
    p.nLADepth = ClampToU16(src.pEncoderPar->nLADepth);
}

// This step relies on FillCommonFields having run first, because it reads p.nRateControlMethod and
// p.nDstWidth.
void FillH264Fields(const ENCODER_INPUT_SOURCES &src, sInputParams &p)
{
    const ENCODER_PAR_INFO &row = *src.pEncoderPar;
    p.CodecId = MFX_CODEC_AVC;
    p.bDeinterlace = true;
    // For CBR and LA the quality-table rate from the common step stays. For any other method, the
    // row's own bit rate replaces it, and a negative row rate becomes 0.
    if (p.nRateControlMethod != MFX_RATECONTROL_CBR && p.nRateControlMethod != MFX_RATECONTROL_LA) {
        p.nBitRate = row.nBitRate > 0 ? static_cast<mfxU32>(row.nBitRate) : 0;
    }
    if (row.bLookAhead) {
        // LA_ICQ always gets depth 5. Other methods get the row's depth, clamped, and with
        // look-ahead off the depth is 0.
        p.nLADepth = p.nRateControlMethod == MFX_RATECONTROL_LA_ICQ ? 5 : ClampToU16(row.nLADepth);
    } else {
        p.nLADepth = 0;
    }
    p.WinBRCSize = 30;
    p.WinBRCMaxAvgKbps = 4500;
    // Only the 1440x1080 quality row has width 1440, so this flag is set for that level alone.
    p.bAspect = p.nDstWidth == 1440;
    p.nNumSlice = ClampToU16(row.nNumSlice);
    p.nPRefType = 0;
    p.ExtBrcAdaptiveLTR = 0;
    p.WeightedPred = p.WeightedBiPred = src.WeightedPred;
}

// The logo position is copied even without a station. Size and plane pointers are set only when a
// station is given, and the parameters then point into its planes rather than copying them.
void FillOverlayFields(const ENCODER_INPUT_SOURCES &src, sInputParams &p)
{
    const CHANNEL_SETTING_INFO &ch = *src.pChannel;
    p.bAddLogo = ch.bAddLogoEnable;
    p.nStationLeft = ClampToU16(ch.nLogoX);
    p.nStationTop = ClampToU16(ch.nLogoY);
    if (src.pStation) {
        p.nStationWidth = ClampToU16(src.pStation->width);
        p.nStationHeight = ClampToU16(src.pStation->height);
        p.pYStationData = src.pStation->YData;
        p.pUVStationData = src.pStation->UVData;
        p.pAlphaStationData = src.pStation->AData;
    }
    p.bErasureArea = ch.bErasureAreaEnable;
    p.nErasureAreaLeft = ClampToU16(ch.nErasureAreaX);
    p.nErasureAreaTop = ClampToU16(ch.nErasureAreaY);
    p.nErasureAreaWidth = ClampToU16(ch.nErasureAreaW);
    p.nErasureAreaHeight = ClampToU16(ch.nErasureAreaH);
}

} // namespace

// For example, -5 gives 0, 70000 gives 65535 and 300 stays 300.
mfxU16 ClampToU16(long long llValue)
{
    if (llValue < 0) {
        return 0;
    }
    return llValue > 0xFFFF ? 0xFFFF : static_cast<mfxU16>(llValue);
}

// Only exact values count: 59, 30 or 0 give false.
bool Is5060FrameRate(int nOutputFrameRate)
{
    return nOutputFrameRate == 50 || nOutputFrameRate == 60;
}

bool GetQualityOutputSize(int nQuality, unsigned short &nDstWidth, unsigned short &nDstHeight)
{
    if (!IsValidQuality(nQuality)) {
        return false;
    }
    nDstWidth = g_aQualityRows[nQuality].nWidth;
    nDstHeight = g_aQualityRows[nQuality].nHeight;
    return true;
}

// For example, an ICQ minimum of 20 at quality 3 (1120x630, offset 2) gives 22. A negative global
// rate gives 0, and a maximum above 65535 saturates at 65535.
bool GetQualityEncodePar(const GLOBAL_SETTING_INFO &global, int nQuality, bool b265, unsigned short &nICQQuality,
                         unsigned int &nBitrate, unsigned short &nIBRMaxBitrate)
{
    if (!IsValidQuality(nQuality)) {
        return false;
    }
    const QUALITY_ROW &row = g_aQualityRows[nQuality];
    nICQQuality = ClampToU16(static_cast<long long>(global.nICQMinQuality) + row.nICQOffset);
    const int nRate = global.*(b265 ? row.pnBitrateH265 : row.pnBitrate);
    nBitrate = nRate > 0 ? static_cast<unsigned int>(nRate) : 0;
    nIBRMaxBitrate = ClampToU16(global.*(b265 ? row.pnMaxBitrateH265 : row.pnMaxBitrate));
    return true;
}

// A missing sources pointer and a missing capture device both return before anything is written,
// so the record keeps its prior contents. Only the missing device is logged.
void FillEncoderInputParams(const ENCODER_INPUT_SOURCES &sources, int nChannelIndex, sInputParams *pParams)
{
    (void)nChannelIndex; // named only in the diagnostic line
    if (!pParams || !sources.pGlobal || !sources.pChannel || !sources.pEncoderPar) {
        return;
    }
    if (!sources.device.pCaptureDevice) {
        DIAG_PRINTF("Error: g_pVideoCaptureDeviceVec[m_nCurChannelIndex] is NULL !!!\n");
        return;
    }
    sInputParams &p = *pParams;
    FillCommonFields(sources, p);
    const bool b265 = sources.pChannel->enuCodec == H265;
    if (b265) {
        FillH265Fields(sources, p);
    } else {
        FillH264Fields(sources, p);
    }
    DIAG_PRINTF("CH%d CodecId=%s nRateControlMethod=%d(1:h264 cbr,11:h264 la_ext, 12:h265) cbr=%d  nTargetUsage=%d "
                "gop=%d(%d)",
                nChannelIndex + 1, b265 ? "H265" : "H264", p.nRateControlMethod, p.bCBR ? 1 : 0, p.nTargetUsage,
                p.nGopPicSize, p.nGopRefDist);
    // Under CBR the logged maximum is the target rate itself; otherwise it is the quality-driven
    // maximum.
    DIAG_PRINTF(" maxbitrate = %d \n", p.bCBR ? static_cast<int>(p.nBitRate) : static_cast<int>(p.nIBRMaxBitrate));
    FillOverlayFields(sources, p);
}
