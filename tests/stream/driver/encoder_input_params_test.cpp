/*
 * Checks FillEncoderInputParams, which builds the encoder's sInputParams record from the global
 * settings, channel settings, encoder parameter row, logo data and capture device. A parameterised
 * test runs each row of g_aCases through it. It compares the quality-dependent outputs and the
 * fields every case shares. The plain tests cover look-ahead off, a missing device, qualities
 * outside the table, and clamping of values that don't fit 16 bits.
 */
#include "stream/driver/encoder_input_params.h"

#include <gtest/gtest.h>

#include <mfxstructures.h>

#include <string>

namespace {

// Distinct values per field so that a wrong column shows.
GLOBAL_SETTING_INFO MakeGlobal(int nEncodeMode)
{
    // The last digit of each rate names its codec column (1 for H.264, 2 for H.265) and the
    // leading digits its quality. So 1501 in the output can only have come from nGoodBitrate.
    GLOBAL_SETTING_INFO g;
    g.nEncodeMode = nEncodeMode;
    // Base of the ICQ quality. The table expects 20 for SUPER and ULTRA, and 21 to 25 from
    // EXCELLENT to MOBILE; the clamp test traces GOOD as -5 + 2.
    g.nICQMinQuality = 20;
    g.nSuperBitrate = 3001, g.nUltraBitrate = 2501, g.nExcellentBitrate = 2001, g.nGoodBitrate = 1501;
    g.nFairBitrate = 1201, g.nPoorBitrate = 1001, g.nMobileBitrate = 601;
    g.nSuperBitrateH265 = 3002, g.nUltraBitrateH265 = 2502, g.nExcellentBitrateH265 = 2002;
    g.nGoodBitrateH265 = 1502, g.nFairBitrateH265 = 1202, g.nPoorBitrateH265 = 1002, g.nMobileBitrateH265 = 602;
    g.nIBRMaxSuperBitrate = 4501, g.nIBRMaxUltraBitrate = 3751, g.nIBRMaxExcellentBitrate = 3001;
    g.nIBRMaxGoodBitrate = 2251, g.nIBRMaxFairBitrate = 1801, g.nIBRMaxPoorBitrate = 1501;
    g.nIBRMaxMobileBitrate = 901;
    g.nIBRMaxSuperBitrateH265 = 4502, g.nIBRMaxUltraBitrateH265 = 3752, g.nIBRMaxExcellentBitrateH265 = 3002;
    g.nIBRMaxGoodBitrateH265 = 2252, g.nIBRMaxFairBitrateH265 = 1802, g.nIBRMaxPoorBitrateH265 = 1502;
    g.nIBRMaxMobileBitrateH265 = 902;
    return g;
}

ENCODER_PAR_INFO MakeRow(int nRateControlMethod)
{
    ENCODER_PAR_INFO row;
    row.nCodecLevel = 41;
    // The row's profile 100 and deinterlace mode 9 don't reach the record: the test expects
    // profile 0 and mode 2.
    row.nCodecProfile = 100;
    row.nRateControlMethod = nRateControlMethod;
    row.nGopRefDist = 3;
    row.nGopPicSize = 30;
    row.nNumSlice = 2;
    row.nTargetUsage = 4;
    row.nGopOptFlag = 1;
    row.bLookAhead = true;
    row.nLADepth = 40;
    // 777 differs from every global rate, so an output of 777 shows the row's own rate was chosen,
    // as in the quality-driven LA-ICQ rows.
    row.nBitRate = 777;
    row.nAsyncDepth = 3;
    row.nNumRefFrame = 4;
    row.nBRefType = 2;
    row.nDeinterlaceMode = 9;
    return row;
}

// One row of g_aCases: five inputs, then the values the record must hold.
typedef struct tagMappingCase {
    QUALITY_ID enuQuality;
    CODEC_ID enuCodec;
    int nEncodeMode;
    int nRateControlMethod;
    int nOutputFrameRate;
    // expected
    mfxU16 nDstWidth, nDstHeight, nICQQuality;
    mfxU32 nBitRate;
    mfxU16 nIBRMaxBitrate, nGopPicSize, nLADepth;
    bool bCBR, bAspect;
} MAPPING_CASE;

// The table of quality levels over both codecs and the three encode modes (0
// constant bit rate, 1 quality-driven, 2 statistical multiplex); H.264 rows
// use the rate-control method of the mode's template (1 CBR, 11 LA-ICQ for
// the other two), H.265 rows method 12.
const MAPPING_CASE g_aCases[] = {
    {SUPER, H264, 0, 1, 25, 1920, 1080, 20, 3001, 4501, 30, 40, true, false},
    {ULTRA, H264, 0, 1, 25, 1440, 1080, 20, 2501, 3751, 30, 40, true, true},
    {EXCELLENT, H264, 0, 1, 50, 1280, 720, 21, 2001, 3001, 60, 40, true, false},
    {GOOD, H264, 0, 1, 25, 1120, 630, 22, 1501, 2251, 30, 40, true, false},
    {FAIR, H264, 0, 1, 60, 960, 540, 23, 1201, 1801, 60, 40, true, false},
    {POOR, H264, 0, 1, 30, 800, 468, 24, 1001, 1501, 30, 40, true, false},
    {MOBILE, H264, 0, 1, 25, 480, 272, 25, 601, 901, 30, 40, true, false},
    // Quality-driven: the row's bit rate, look-ahead depth 5 for LA-ICQ.
    {SUPER, H264, 1, 11, 25, 1920, 1080, 20, 777, 4501, 30, 5, false, false},
    {ULTRA, H264, 1, 11, 50, 1440, 1080, 20, 777, 3751, 60, 5, false, true},
    {EXCELLENT, H264, 2, 11, 25, 1280, 720, 21, 777, 3001, 30, 5, false, false},
    {GOOD, H264, 2, 11, 25, 1120, 630, 22, 777, 2251, 30, 5, false, false},
    {FAIR, H264, 1, 11, 25, 960, 540, 23, 777, 1801, 30, 5, false, false},
    {POOR, H264, 2, 11, 60, 800, 468, 24, 777, 1501, 60, 5, false, false},
    {MOBILE, H264, 1, 11, 25, 480, 272, 25, 777, 901, 30, 5, false, false},
    // H.264 look-ahead method 8 keeps the global bit rate and the row's depth.
    {GOOD, H264, 1, 8, 25, 1120, 630, 22, 1501, 2251, 30, 40, false, false},
    // H.265: always the global H.265 columns, the row's depth, no aspect flag.
    {SUPER, H265, 0, 12, 25, 1920, 1080, 20, 3002, 4502, 30, 40, true, false},
    {ULTRA, H265, 1, 12, 25, 1440, 1080, 20, 2502, 3752, 30, 40, false, false},
    {EXCELLENT, H265, 2, 12, 50, 1280, 720, 21, 2002, 3002, 60, 40, false, false},
    {GOOD, H265, 0, 12, 25, 1120, 630, 22, 1502, 2252, 30, 40, true, false},
    {FAIR, H265, 1, 12, 25, 960, 540, 23, 1202, 1802, 30, 40, false, false},
    {POOR, H265, 2, 12, 25, 800, 468, 24, 1002, 1502, 30, 40, false, false},
    {MOBILE, H265, 0, 12, 60, 480, 272, 25, 602, 902, 60, 40, true, false},
};

class CEncoderInputParamsTest : public ::testing::TestWithParam<MAPPING_CASE> {
};

TEST_P(CEncoderInputParamsTest, FillsTheRecordFromTheSettings)
{
    // Traced for ULTRA, H.264, mode 1, method 11, 50 fps: size 1440x1080 with the aspect flag and
    // ICQ 20. The rate is the row's 777 and the maximum is 3751 from nIBRMaxUltraBitrate. The GOP
    // of 30 doubles to 60 at 50 fps, look-ahead depth is 5, and CBR is off since the mode isn't 0.
    const MAPPING_CASE &c = GetParam();
    GLOBAL_SETTING_INFO global = MakeGlobal(c.nEncodeMode);
    CHANNEL_SETTING_INFO channel;
    channel.enuQuality = c.enuQuality;
    channel.enuCodec = c.enuCodec;
    // Logo and erasure fields get distinct small numbers, so a swap between them shows in the
    // checks at the end.
    channel.bAddLogoEnable = true;
    channel.nLogoX = 16, channel.nLogoY = 8;
    channel.bErasureAreaEnable = true;
    channel.nErasureAreaX = 1, channel.nErasureAreaY = 2, channel.nErasureAreaW = 3, channel.nErasureAreaH = 4;
    ENCODER_PAR_INFO row = MakeRow(c.nRateControlMethod);
    BYTE abyY[4], abyUV[2], abyA[4];
    // A 2x2 logo; only the plane addresses are compared, so the arrays stay uninitialised.
    STATION_DATA station = {2, 2, abyY, abyUV, abyA};
    int nDeviceStandIn = 0;

    ENCODER_INPUT_SOURCES src;
    src.pGlobal = &global;
    src.pChannel = &channel;
    src.pEncoderPar = &row;
    src.WeightedPred = 2;
    src.pStation = &station;
    // Any non-null address; the record must carry this same pointer.
    src.device.pCaptureDevice = reinterpret_cast<CVideoCaptureDevice *>(&nDeviceStandIn);
    // The capture size 1280x720 is expected as nWidth and nHeight whatever the quality's output
    // size.
    src.device.nCaptureWidth = 1280;
    src.device.nCaptureHeight = 720;
    src.device.nOutputFrameRate = c.nOutputFrameRate;
    sInputParams p;
    FillEncoderInputParams(src, 0, &p);

    EXPECT_EQ(p.nDstWidth, c.nDstWidth);
    EXPECT_EQ(p.nDstHeight, c.nDstHeight);
    EXPECT_EQ(p.nICQQuality, c.nICQQuality);
    EXPECT_EQ(p.nBitRate, c.nBitRate);
    EXPECT_EQ(p.nIBRMaxBitrate, c.nIBRMaxBitrate);
    EXPECT_EQ(p.nGopPicSize, c.nGopPicSize);
    EXPECT_EQ(p.nLADepth, c.nLADepth);
    EXPECT_EQ(p.bCBR, c.bCBR);
    EXPECT_EQ(p.bAspect, c.bAspect);

    // Common fields.
    EXPECT_TRUE(p.bUseHWLib);
    EXPECT_EQ(p.memType, D3D9_MEMORY);
    EXPECT_EQ(p.pCaptureDevice, src.device.pCaptureDevice);
    EXPECT_EQ(p.gpuCopy, MFX_GPUCOPY_OFF);
    EXPECT_EQ(p.FileInputFourCC, static_cast<mfxU32>(MFX_FOURCC_NV12));
    EXPECT_EQ(p.EncodeFourCC, static_cast<mfxU32>(MFX_FOURCC_NV12));
    EXPECT_EQ(p.nPicStruct, MFX_PICSTRUCT_PROGRESSIVE);
    EXPECT_EQ(p.nWidth, 1280);
    EXPECT_EQ(p.nHeight, 720);
    EXPECT_EQ(p.DenoiseFactor, 100);
    EXPECT_EQ(p.nDeinterlaceMode, 2);
    EXPECT_TRUE(p.bSoftRobustFlag);
    EXPECT_TRUE(p.bDeinterlace);
    // Taken straight from the row. So are the target usage, reference distance, GOP flag, level,
    // async depth, reference frames and B reference type below.
    EXPECT_EQ(p.nRateControlMethod, c.nRateControlMethod);
    EXPECT_EQ(p.nTargetUsage, 4);
    EXPECT_EQ(p.nGopRefDist, 3);
    EXPECT_EQ(p.GopOptFlag, 1);
    EXPECT_EQ(p.CodecLevel, 41);
    EXPECT_EQ(p.CodecProfile, 0);
    EXPECT_EQ(p.nAsyncDepth, 3);
    EXPECT_EQ(p.nNumRefFrame, 4);
    EXPECT_EQ(p.nBRefType, 2);
    EXPECT_EQ(p.dFrameRate, 0.0); // the caller adds it

    // H.265 drops the row's two slices and the source's weighted prediction to 0, and turns on the
    // external look-ahead.
    if (c.enuCodec == H265) {
        EXPECT_EQ(p.CodecId, static_cast<mfxU32>(MFX_CODEC_HEVC));
        EXPECT_EQ(p.nGPB, 1);
        EXPECT_EQ(p.nIdrInterval, 1);
        EXPECT_TRUE(p.bEnableExtLA);
        EXPECT_TRUE(p.enableQSVFF);
        EXPECT_FALSE(p.bMCTF);
        EXPECT_EQ(p.WeightedPred, 0);
        EXPECT_EQ(p.WinBRCSize, 0);
        EXPECT_EQ(p.nNumSlice, 0);
    } else {
        EXPECT_EQ(p.CodecId, static_cast<mfxU32>(MFX_CODEC_AVC));
        EXPECT_FALSE(p.bEnableExtLA);
        EXPECT_EQ(p.nGPB, 0);
        EXPECT_EQ(p.WinBRCSize, 30);
        EXPECT_EQ(p.WinBRCMaxAvgKbps, 4500);
        EXPECT_EQ(p.nNumSlice, 2);
        EXPECT_EQ(p.WeightedPred, 2);
        EXPECT_EQ(p.WeightedBiPred, 2);
    }

    // Logo and erasure rectangle.
    EXPECT_TRUE(p.bAddLogo);
    // Position comes from the channel's logo X and Y; size and plane pointers come from
    // STATION_DATA.
    EXPECT_EQ(p.nStationLeft, 16);
    EXPECT_EQ(p.nStationTop, 8);
    EXPECT_EQ(p.nStationWidth, 2);
    EXPECT_EQ(p.nStationHeight, 2);
    EXPECT_EQ(p.pYStationData, abyY);
    EXPECT_EQ(p.pUVStationData, abyUV);
    EXPECT_EQ(p.pAlphaStationData, abyA);
    EXPECT_TRUE(p.bErasureArea);
    EXPECT_EQ(p.nErasureAreaLeft, 1);
    EXPECT_EQ(p.nErasureAreaTop, 2);
    EXPECT_EQ(p.nErasureAreaWidth, 3);
    EXPECT_EQ(p.nErasureAreaHeight, 4);
}

std::string CaseName(const ::testing::TestParamInfo<MAPPING_CASE> &info)
{
    // Indexed by enuQuality, so the order must match SUPER to MOBILE as 0 to 6. Names such as
    // GoodH264Mode1Rc8Fps25 use letters and digits only and differ for every row of the table.
    static const char *const s_apszQuality[] = {"Super", "Ultra", "Excellent", "Good", "Fair", "Poor", "Mobile"};
    const MAPPING_CASE &c = info.param;
    return std::string(s_apszQuality[c.enuQuality]) + (c.enuCodec == H265 ? "H265" : "H264") + "Mode" +
           std::to_string(c.nEncodeMode) + "Rc" + std::to_string(c.nRateControlMethod) + "Fps" +
           std::to_string(c.nOutputFrameRate);
}

INSTANTIATE_TEST_SUITE_P(QualityCodecMode, CEncoderInputParamsTest, ::testing::ValuesIn(g_aCases), CaseName);

// With method 11 the table expects depth 5; turning look-ahead off in the row must give 0 instead.
// The channel keeps its defaults and src.pStation is not set.
TEST(EncoderInputParams, LookAheadOffGivesNoDepthForH264)
{
    GLOBAL_SETTING_INFO global = MakeGlobal(1);
    CHANNEL_SETTING_INFO channel;
    ENCODER_PAR_INFO row = MakeRow(11);
    row.bLookAhead = false;
    int nDevice = 0;
    ENCODER_INPUT_SOURCES src;
    src.pGlobal = &global, src.pChannel = &channel, src.pEncoderPar = &row;
    src.device.pCaptureDevice = reinterpret_cast<CVideoCaptureDevice *>(&nDevice);
    sInputParams p;
    FillEncoderInputParams(src, 0, &p);
    EXPECT_EQ(p.nLADepth, 0);
    // No logo loaded for the channel: the planes stay null.
    EXPECT_EQ(p.pYStationData, nullptr);
    EXPECT_EQ(p.nStationWidth, 0);
}

// Without a capture device the function fills nothing: codec, output size and the hardware flag
// keep their zero defaults.
TEST(EncoderInputParams, MissingDeviceLeavesTheRecordZeroed)
{
    GLOBAL_SETTING_INFO global = MakeGlobal(0);
    CHANNEL_SETTING_INFO channel;
    ENCODER_PAR_INFO row = MakeRow(1);
    ENCODER_INPUT_SOURCES src;
    src.pGlobal = &global, src.pChannel = &channel, src.pEncoderPar = &row;
    sInputParams p;
    FillEncoderInputParams(src, 0, &p);
    EXPECT_EQ(p.CodecId, 0u);
    EXPECT_EQ(p.nDstWidth, 0);
    EXPECT_FALSE(p.bUseHWLib);
}

// -1 and 7 sit just either side of the seven quality levels, and 1000 is far out. All three calls
// must fail without writing, so the outputs keep their first values across the loop.
TEST(EncoderInputParams, QualityOutsideTheTableLeavesValuesUnchanged)
{
    const GLOBAL_SETTING_INFO global = MakeGlobal(0);
    unsigned short nW = 7, nH = 9, nICQ = 11, nMax = 13;
    unsigned int nRate = 15;
    for (int nQuality : {-1, 7, 1000}) {
        EXPECT_FALSE(GetQualityOutputSize(nQuality, nW, nH));
        EXPECT_FALSE(GetQualityEncodePar(global, nQuality, false, nICQ, nRate, nMax));
    }
    EXPECT_EQ(nW, 7);
    EXPECT_EQ(nH, 9);
    EXPECT_EQ(nICQ, 11);
    EXPECT_EQ(nRate, 15u);
    EXPECT_EQ(nMax, 13);
}

// Settings beyond 16 bits are clamped, not wrapped: a maximum rate of 70000
// would otherwise read as 4464 kbit/s, a negative GOP as 65535 pictures.
TEST(EncoderInputParams, SixteenBitFieldsAreClamped)
{
    // Traced: the maximum 70000 clamps to 65535. ICQ -5 + 2 for GOOD is -3, clamped to 0. Method 8
    // keeps the global rate -1, clamped to 0. GOP 40000 doubled at 50 fps is 80000, clamped to
    // 65535. Target usage -3 gives 0. Depth 65536, erasure width 0x10005 (65541) and logo X 100000
    // each give 65535.
    GLOBAL_SETTING_INFO global = MakeGlobal(1);
    global.nIBRMaxGoodBitrate = 70000;
    global.nICQMinQuality = -5;
    global.nGoodBitrate = -1;
    CHANNEL_SETTING_INFO channel;
    channel.enuQuality = GOOD;
    channel.nLogoX = 100000;
    channel.nErasureAreaW = 0x10005;
    ENCODER_PAR_INFO row = MakeRow(8);
    row.nGopPicSize = 40000; // doubled on 50 frames per second
    row.nTargetUsage = -3;
    row.nLADepth = 65536;
    int nDevice = 0;
    ENCODER_INPUT_SOURCES src;
    src.pGlobal = &global, src.pChannel = &channel, src.pEncoderPar = &row;
    src.device.pCaptureDevice = reinterpret_cast<CVideoCaptureDevice *>(&nDevice);
    src.device.nOutputFrameRate = 50;
    sInputParams p;
    FillEncoderInputParams(src, 0, &p);
    EXPECT_EQ(p.nIBRMaxBitrate, 65535);
    EXPECT_EQ(p.nICQQuality, 0);  // -5 + 2
    EXPECT_EQ(p.nBitRate, 0u);
    EXPECT_EQ(p.nStationLeft, 65535);
    EXPECT_EQ(p.nErasureAreaWidth, 65535);
    EXPECT_EQ(p.nGopPicSize, 65535);
    EXPECT_EQ(p.nTargetUsage, 0);
    EXPECT_EQ(p.nLADepth, 65535);
    // The limit itself passes through unchanged.
    EXPECT_EQ(ClampToU16(65535), 65535);
    EXPECT_EQ(ClampToU16(-65536), 0);
}

} // namespace
