// Parameter sets of the encoder, the pre-encoder and the video processing
// component built from channel records, and the surface counts.
#include "encode/pipeline/encoding_pipeline.h"

#include <mfxjpeg.h>

#include <gtest/gtest.h>

namespace {

// A 1920x1080 NV12 AVC record scaled to 1280x720 at 25 fps with deinterlacing, denoising and an
// async depth of 4; each case copies it and overrides only the fields it tests.
sInputParams H264Record()
{
    sInputParams p;
    p.CodecId = MFX_CODEC_AVC;
    p.EncodeFourCC = p.FileInputFourCC = MFX_FOURCC_NV12;
    p.nPicStruct = MFX_PICSTRUCT_PROGRESSIVE;
    p.nWidth = 1920;
    p.nHeight = 1080;
    p.nDstWidth = 1280;
    p.nDstHeight = 720;
    p.dFrameRate = 25;
    p.memType = D3D9_MEMORY;
    p.bDeinterlace = true;
    p.DenoiseFactor = 100;
    p.nAsyncDepth = 4;
    return p;
}

} // namespace

TEST(PipelineParams, RateControlMethodsTable)
{
    // nExpectQ is checked only for methods 3, 9 and 11, the other QP and rate columns only for the
    // method whose fields they are, so zeros elsewhere in a row are never compared.
    typedef struct {
        mfxU32 nCodec;
        mfxU16 nMethod;
        mfxU16 nICQ;
        mfxU32 nBitRate;
        mfxU16 nIBRMax;
        bool bCBR;
        mfxU16 nExpectQ; // record's quality afterwards
        mfxU16 nQPI, nQPP, nQPB, nICQQuality, nTarget, nMax, nBuffer, nMultiplier;
    } ROW;
    // For AVC the table expects QPP two above QPI and QPB seven above it, for HEVC two and five;
    // method 12 targets nIBRMax without CBR and nBitRate with it.
    const ROW rows[] = {
        {MFX_CODEC_AVC, 3, 5, 0, 0, false, 11, 1, 3, 8, 1, 0, 0, 0, 0},
        {MFX_CODEC_AVC, 3, 60, 0, 0, false, 51, 41, 43, 48, 51, 0, 0, 0, 0},
        {MFX_CODEC_HEVC, 3, 30, 0, 0, false, 30, 30, 32, 35, 30, 0, 0, 0, 0},
        {MFX_CODEC_AVC, 11, 0, 0, 0, false, 1, 1, 0, 0, 1, 0, 0, 0, 0},
        {MFX_CODEC_AVC, 9, 70, 0, 0, false, 51, 51, 0, 0, 51, 0, 0, 0, 0},
        {MFX_CODEC_HEVC, 12, 0, 6000, 8000, false, 0, 0, 0, 0, 0, 8000, 0, 0, 0},
        {MFX_CODEC_HEVC, 12, 0, 6000, 8000, true, 0, 0, 0, 0, 0, 6000, 0, 0, 0},
        {MFX_CODEC_AVC, 1, 0, 3000, 0, true, 0, 0, 0, 0, 0, 3000, 3000, 100, 0},
        {MFX_CODEC_AVC, 4, 0, 5000, 0, true, 0, 0, 0, 0, 0, 5000, 2500, 15000, 0}, // MaxKbps shares Convergence
        // Above 16 bits: one multiplier instead of wrapping.
        {MFX_CODEC_AVC, 1, 0, 100000, 0, true, 0, 0, 0, 0, 0, 50000, 50000, 50, 2},
        {MFX_CODEC_AVC, 4, 0, 30000, 0, true, 0, 0, 0, 0, 0, 15000, 2500, 45000, 2},
        {MFX_CODEC_HEVC, 12, 0, 100000, 8000, true, 0, 0, 0, 0, 0, 50000, 0, 0, 2},
    };
    // Each row gets a fresh pipeline and record, so nothing one row sets leaks into the next.
    for (const ROW &row : rows) {
        SCOPED_TRACE(testing::Message() << "method " << row.nMethod << " rate " << row.nBitRate);
        CEncodingPipeline pipeline;
        sInputParams p = H264Record();
        p.CodecId = row.nCodec;
        p.nRateControlMethod = row.nMethod;
        p.nICQQuality = row.nICQ;
        p.nBitRate = row.nBitRate;
        p.nIBRMaxBitrate = row.nIBRMax;
        p.bCBR = row.bCBR;
        // InitMfxEncParams may rewrite the record's nICQQuality, which is why the record itself is
        // read back below, e.g. a quality of 5 comes back as 11.
        ASSERT_EQ(pipeline.InitMfxEncParams(&p), MFX_ERR_NONE);
        const mfxInfoMFX &m = pipeline.GetEncParams().mfx;
        // Only the quality-driven methods touch the record's quality; the others leave it as
        // given.
        if (row.nMethod == 3 || row.nMethod == 9 || row.nMethod == 11) {
            EXPECT_EQ(p.nICQQuality, row.nExpectQ);
        }
        if (row.nMethod == 3) {
            EXPECT_EQ(m.QPI, row.nQPI);
            EXPECT_EQ(m.QPP, row.nQPP);
            EXPECT_EQ(m.QPB, row.nQPB);
        } else if (row.nMethod == 9 || row.nMethod == 11) {
            EXPECT_EQ(m.ICQQuality, row.nICQQuality);
        } else {
            EXPECT_EQ(m.TargetKbps, row.nTarget);
            EXPECT_EQ(m.MaxKbps, row.nMax);
            EXPECT_EQ(m.BufferSizeInKB, row.nBuffer);
            // The multiplier rows divide every rate by 2 so each fits in 16 bits: 100000 kbps is
            // stored as 50000, and a buffer of 50 counts as 100 KB, the same as the 3000 kbps
            // row's 100.
            EXPECT_EQ(m.BRCParamMultiplier, row.nMultiplier);
        }
        // Method 4 also carries Accuracy 300 and Convergence 2500, which is why its rows expect
        // MaxKbps 2500.
        if (row.nMethod == 4) {
            EXPECT_EQ(m.Accuracy, 300);
            EXPECT_EQ(m.Convergence, 2500);
        }
    }
}

TEST(PipelineParams, PictureSizesAndExtensionBuffers)
{
    CEncodingPipeline h264;
    sInputParams p = H264Record();
    p.nBRefType = MFX_B_REF_PYRAMID;
    p.WinBRCSize = 30;
    p.WinBRCMaxAvgKbps = 4500;
    p.nDstWidth = 1440;
    p.nDstHeight = 1080;
    p.bAspect = true;
    ASSERT_EQ(h264.InitMfxEncParams(&p), MFX_ERR_NONE);
    const MfxVideoParamsWrapper &enc = h264.GetEncParams();
    EXPECT_EQ(enc.mfx.FrameInfo.Width, 1440);
    // 1080 rows are coded as 1088, the next multiple of 16, while CropH keeps the picture's 1080
    // rows.
    EXPECT_EQ(enc.mfx.FrameInfo.Height, 1088);
    EXPECT_EQ(enc.mfx.FrameInfo.CropH, 1080);
    EXPECT_EQ(enc.mfx.FrameInfo.AspectRatioW, 4);
    EXPECT_EQ(enc.mfx.CodecProfile, MFX_PROFILE_AVC_HIGH); // no global store here
    EXPECT_EQ(enc.mfx.EncodedOrder, 0);
    ASSERT_NE(enc.GetExtBuffer<mfxExtCodingOption>(), nullptr);
    EXPECT_EQ(enc.GetExtBuffer<mfxExtCodingOption>()->ViewOutput, MFX_CODINGOPTION_OFF);
    ASSERT_NE(enc.GetExtBuffer<mfxExtCodingOption2>(), nullptr);
    EXPECT_EQ(enc.GetExtBuffer<mfxExtCodingOption2>()->Trellis, MFX_TRELLIS_I | MFX_TRELLIS_P | MFX_TRELLIS_B);
    ASSERT_NE(enc.GetExtBuffer<mfxExtCodingOption3>(), nullptr);
    EXPECT_EQ(enc.GetExtBuffer<mfxExtCodingOption3>()->WinBRCSize, 30);
    EXPECT_EQ(enc.GetExtBuffer<mfxExtHEVCParam>(), nullptr);

    // Runs HEVC at 720 and at 1080; the HEVC parameter buffer is expected only at 1080, where the
    // coded height 1088 differs from the 1080 luma rows it records.
    for (mfxU16 nHeight : {720, 1080}) {
        CEncodingPipeline h265;
        sInputParams q = H264Record();
        q.CodecId = MFX_CODEC_HEVC;
        q.nGPB = 1;
        q.bEnableExtLA = true;
        q.enableQSVFF = true;
        q.nDstWidth = nHeight == 720 ? 1280 : 1920;
        q.nDstHeight = nHeight;
        ASSERT_EQ(h265.InitMfxEncParams(&q), MFX_ERR_NONE);
        ASSERT_EQ(h265.InitMfxPreEncParams(&q), MFX_ERR_NONE);
        const MfxVideoParamsWrapper &e = h265.GetEncParams();
        EXPECT_EQ(e.mfx.CodecProfile, MFX_PROFILE_HEVC_MAIN);
        EXPECT_EQ(e.mfx.LowPower, MFX_CODINGOPTION_ON);
        EXPECT_EQ(e.mfx.EncodedOrder, 1);
        const mfxExtHEVCParam *pHevc = e.GetExtBuffer<mfxExtHEVCParam>();
        EXPECT_EQ(pHevc != nullptr, nHeight == 1080);
        if (pHevc) {
            EXPECT_EQ(pHevc->PicHeightInLumaSamples, 1080);
            EXPECT_EQ(e.mfx.FrameInfo.Height, 1088);
        }
        // The look-ahead pre-encoder is AVC even under an HEVC encoder, with a GOP of 1500
        // pictures and a depth of 40.
        const MfxVideoParamsWrapper &la = h265.GetPreEncParams();
        EXPECT_EQ(la.mfx.CodecId, static_cast<mfxU32>(MFX_CODEC_AVC));
        EXPECT_EQ(la.mfx.GopPicSize, 1500);
        ASSERT_NE(la.GetExtBuffer<mfxExtLAControl>(), nullptr);
        EXPECT_EQ(la.GetExtBuffer<mfxExtLAControl>()->LookAheadDepth, 40);
    }
    CEncodingPipeline noLookAhead;
    sInputParams r = H264Record();
    // Without bEnableExtLA the record has no look-ahead, so building pre-encoder parameters fails;
    // a null record is refused before anything is read.
    EXPECT_EQ(noLookAhead.InitMfxPreEncParams(&r), MFX_ERR_INVALID_VIDEO_PARAM);
    EXPECT_EQ(noLookAhead.InitMfxEncParams(nullptr), MFX_ERR_NULL_PTR);
}

TEST(PipelineParams, VideoProcessing)
{
    CEncodingPipeline pipeline;
    sInputParams p = H264Record();
    ASSERT_EQ(pipeline.InitMfxVppParams(&p), MFX_ERR_NONE);
    const MfxVideoParamsWrapper &vpp = pipeline.GetVppParams();
    EXPECT_EQ(vpp.vpp.In.Width, 1920);
    EXPECT_EQ(vpp.vpp.In.Height, 1088);
    EXPECT_EQ(vpp.vpp.In.CropH, 1080);
    // With bDeinterlace set the input is taken as top field first and the output is progressive,
    // though the record says progressive.
    EXPECT_EQ(vpp.vpp.In.PicStruct, MFX_PICSTRUCT_FIELD_TFF);
    EXPECT_EQ(vpp.vpp.Out.Width, 1280);
    EXPECT_EQ(vpp.vpp.Out.Height, 720);
    EXPECT_EQ(vpp.vpp.Out.CropW, 1280); // the output's crop is the output size
    EXPECT_EQ(vpp.vpp.Out.CropH, 720);
    EXPECT_EQ(vpp.vpp.Out.PicStruct, MFX_PICSTRUCT_PROGRESSIVE);
    EXPECT_EQ(vpp.IOPattern, MFX_IOPATTERN_IN_VIDEO_MEMORY | MFX_IOPATTERN_OUT_VIDEO_MEMORY);
    ASSERT_NE(vpp.GetExtBuffer<mfxExtVPPDeinterlacing>(), nullptr);
    EXPECT_EQ(vpp.GetExtBuffer<mfxExtVPPDeinterlacing>()->Mode, MFX_DEINTERLACING_ADVANCED);
    ASSERT_NE(vpp.GetExtBuffer<mfxExtVPPDenoise>(), nullptr);
    // With denoise on, the do-not-use list holds 3 algorithms led by scene analysis; with it off,
    // 4 led by denoise.
    const mfxExtVPPDoNotUse *pList = vpp.GetExtBuffer<mfxExtVPPDoNotUse>();
    ASSERT_NE(pList, nullptr);
    ASSERT_EQ(pList->NumAlg, 3u);
    EXPECT_EQ(pList->AlgList[0], static_cast<mfxU32>(MFX_EXTBUFF_VPP_SCENE_ANALYSIS));

    CEncodingPipeline noDenoise;
    sInputParams q = H264Record();
    q.nHeight = 720;
    q.nWidth = 1280;
    q.DenoiseFactor = -1;
    ASSERT_EQ(noDenoise.InitMfxVppParams(&q), MFX_ERR_NONE);
    const MfxVideoParamsWrapper &vpp2 = noDenoise.GetVppParams();
    // The video processing input height is rounded to a multiple of 32: 720 becomes 736, and 1080
    // becomes 1088.
    EXPECT_EQ(vpp2.vpp.In.Height, 736);
    EXPECT_EQ(vpp2.GetExtBuffer<mfxExtVPPDenoise>(), nullptr);
    ASSERT_EQ(vpp2.GetExtBuffer<mfxExtVPPDoNotUse>()->NumAlg, 4u);
    EXPECT_EQ(vpp2.GetExtBuffer<mfxExtVPPDoNotUse>()->AlgList[0], static_cast<mfxU32>(MFX_EXTBUFF_VPP_DENOISE));
    // A second list replaces the first (the sanitizer build sees a leak otherwise).
    EXPECT_EQ(noDenoise.InitVppFilters(false, true), MFX_ERR_NONE);
    // The rebuilt list keeps 4 entries and ends with deinterlacing.
    EXPECT_EQ(vpp2.GetExtBuffer<mfxExtVPPDoNotUse>()->NumAlg, 4u);
    EXPECT_EQ(vpp2.GetExtBuffer<mfxExtVPPDoNotUse>()->AlgList[3], static_cast<mfxU32>(MFX_EXTBUFF_VPP_DEINTERLACING));
}

// The first row fits nEnc + nVpp - nAsync + 1 = 5 + 4 - 4 + 1 = 6; where that sum falls below zero
// the expected count is nEnc itself, and a sum above 16 bits stops at 0xFFFF.
TEST(PipelineParams, SurfaceCountsNeverWrap)
{
    typedef struct {
        mfxU16 nEnc, nVpp, nPre, nAsync;
        bool bPre;
        mfxU16 nExpect;
    } ROW;
    const ROW rows[] = {
        {5, 4, 0, 4, false, 6},
        {5, 4, 3, 4, true, 6},
        {1, 0, 0, 8, false, 1},       // 1 + 0 - 8 + 1 would wrap
        {2, 1, 1, 30, true, 2},       // both terms negative
        {60000, 60000, 0, 1, false, 0xFFFF},
    };
    for (const ROW &row : rows) {
        // Static, so no pipeline is built for these rows.
        EXPECT_EQ(CEncodingPipeline::CountEncSurfaces(row.nEnc, row.nVpp, row.nPre, row.nAsync, row.bPre), row.nExpect);
    }
}

TEST(PipelineParams, SufficientBufferBytes)
{
    typedef struct {
        mfxU32 nCodec;
        mfxU16 nBufferKB;
        mfxU16 nMultiplier;
        mfxU32 nExpect;
    } ROW;
    // Bytes are BufferSizeInKB x multiplier x 1000, e.g. 3000 x 3 x 1000 = 9,000,000, capped at
    // MAX_TASK_BITSTREAM_BYTES; a buffer of 0 KB gives 0.
    const ROW rows[] = {
        {MFX_CODEC_AVC, 1500, 1, 1500000},
        {MFX_CODEC_AVC, 1500, 0, 1500000}, // a multiplier of 0 counts as 1
        {MFX_CODEC_AVC, 3000, 3, 9000000},
        {MFX_CODEC_HEVC, 50000, 2, MAX_TASK_BITSTREAM_BYTES}, // 100 MB: at most the bound
        {MFX_CODEC_AVC, 65535, 65535, MAX_TASK_BITSTREAM_BYTES}, // would wrap in 32 bits
        {MFX_CODEC_AVC, 0, 1, 0},
        {MFX_CODEC_JPEG, 0, 0, 1920 * 1088 * 3 + 1027},
    };
    for (const ROW &row : rows) {
        SCOPED_TRACE(testing::Message() << row.nBufferKB << " KB x " << row.nMultiplier);
        // Zeroed, so only the codec, buffer, multiplier and picture size set below reach the
        // computation.
        mfxInfoMFX mfx = {};
        mfx.CodecId = row.nCodec;
        mfx.BufferSizeInKB = row.nBufferKB;
        mfx.BRCParamMultiplier = row.nMultiplier;
        mfx.FrameInfo.Width = 1920;
        mfx.FrameInfo.Height = 1088;
        EXPECT_EQ(CEncodingPipeline::SufficientBufferBytes(mfx), row.nExpect);
    }
}

TEST(PipelineParams, FourCCMapping)
{
    // Planar YV12 and I420 file input both map to NV12 for the encoder; NV12 and P010 pass through
    // unchanged.
    EXPECT_EQ(CEncodingPipeline::FileFourCC2EncFourCC(MFX_FOURCC_YV12), static_cast<mfxU32>(MFX_FOURCC_NV12));
    EXPECT_EQ(CEncodingPipeline::FileFourCC2EncFourCC(MFX_MAKEFOURCC('I', '4', '2', '0')),
              static_cast<mfxU32>(MFX_FOURCC_NV12));
    EXPECT_EQ(CEncodingPipeline::FileFourCC2EncFourCC(MFX_FOURCC_NV12), static_cast<mfxU32>(MFX_FOURCC_NV12));
    EXPECT_EQ(CEncodingPipeline::FileFourCC2EncFourCC(MFX_FOURCC_P010), static_cast<mfxU32>(MFX_FOURCC_P010));
}
