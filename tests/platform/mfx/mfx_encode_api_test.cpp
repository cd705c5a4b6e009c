// The software encoder through MFXVideoENCODE_*: parameter checks, buffer
// sizes, frame types, time stamps, draining and the runtime extensions.
#include "mfx_test_support.h"
#include "platform/mfx/mfx_extensions.h"

#include <mfxplugin.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

class CMfxEncodeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(MFXInit(MFX_IMPL_HARDWARE_ANY, nullptr, &m_Session), MFX_ERR_NONE);
        ASSERT_EQ(MFXVideoUSER_Load(m_Session, &MFX_PLUGINID_HEVCE_HW, 1), MFX_ERR_NONE);
    }
    void TearDown() override { MFXClose(m_Session); }
    mfxSession m_Session = nullptr;
};

// Coding options 2 with a look-ahead depth, attached to par through apExt.
void AttachLookAhead(mfxVideoParam *pPar, mfxU16 nDepth, mfxExtCodingOption2 *pCo2, mfxExtBuffer **apExt)
{
    *pCo2 = mfxExtCodingOption2();
    pCo2->Header.BufferId = MFX_EXTBUFF_CODING_OPTION2;
    pCo2->Header.BufferSz = sizeof(*pCo2);
    pCo2->LookAheadDepth = nDepth;
    apExt[0] = &pCo2->Header;
    pPar->ExtParam = apExt;
    pPar->NumExtParam = 1;
}

// Pictures the session's initialised encoder takes before the call that
// gives its first frame; -1 when none comes within 200 or a call fails.
int PicturesBeforeFirstFrame(mfxSession session, int nWidth, int nHeight)
{
    std::vector<mfxU8> buffer;
    mfxBitstream bs = TestEncoderBitstream(session, &buffer);
    CTestSurfaces surfaces(1, nWidth, nHeight);
    int nKept = 0;
    mfxStatus sts = MFX_ERR_MORE_DATA;
    for (; sts == MFX_ERR_MORE_DATA && nKept < 200; ++nKept) {
        surfaces.Fill(0, static_cast<mfxU8>(16 + 7 * nKept), 128);
        surfaces.Get(0)->Data.TimeStamp = static_cast<mfxU64>(nKept) * 3600;
        mfxSyncPoint syncp = nullptr;
        sts = MFXVideoENCODE_EncodeFrameAsync(session, nullptr, surfaces.Get(0), &bs, &syncp);
    }
    return sts == MFX_ERR_NONE ? nKept - 1 : -1;
}

TEST_F(CMfxEncodeTest, QueryAnswersMaskAndCorrectsValues)
{
    mfxVideoParam mask = {};
    ASSERT_EQ(MFXVideoENCODE_Query(m_Session, nullptr, &mask), MFX_ERR_NONE);
    EXPECT_EQ(mask.mfx.CodecId, 1u);
    EXPECT_EQ(mask.mfx.RateControlMethod, 1);

    mfxVideoParam par = TestEncodeParams(MFX_CODEC_AVC, 64, 64, MFX_RATECONTROL_LA_ICQ);
    par.mfx.ICQQuality = 0;
    mfxVideoParam out = {};
    EXPECT_EQ(MFXVideoENCODE_Query(m_Session, &par, &out), MFX_WRN_INCOMPATIBLE_VIDEO_PARAM);
    EXPECT_EQ(out.mfx.ICQQuality, 1);

    par = TestEncodeParams(MFX_CODEC_AVC, 64, 64, MFX_RATECONTROL_CBR);
    par.mfx.RateControlMethod = 99;
    EXPECT_EQ(MFXVideoENCODE_Query(m_Session, &par, &par), MFX_ERR_UNSUPPORTED);
    par = TestEncodeParams(MFX_CODEC_AVC, 64, 64, MFX_RATECONTROL_CBR);
    par.mfx.CodecProfile = MFX_PROFILE_AVC_BASELINE;
    par.mfx.GopRefDist = 3;
    EXPECT_EQ(MFXVideoENCODE_Query(m_Session, &par, &par), MFX_WRN_INCOMPATIBLE_VIDEO_PARAM);
    EXPECT_EQ(par.mfx.GopRefDist, 1);
}

TEST_F(CMfxEncodeTest, ReportsTheBufferOneFrameNeeds)
{
    mfxVideoParam par = TestEncodeParams(MFX_CODEC_AVC, 320, 180, MFX_RATECONTROL_CBR);
    par.mfx.BufferSizeInKB = 100;
    mfxFrameAllocRequest request = {};
    ASSERT_EQ(MFXVideoENCODE_QueryIOSurf(m_Session, &par, &request), MFX_ERR_NONE);
    EXPECT_GE(request.NumFrameSuggested, par.AsyncDepth);
    EXPECT_EQ(request.Info.CropW, 320);
    ASSERT_EQ(MFXVideoENCODE_Init(m_Session, &par), MFX_ERR_NONE);
    EXPECT_EQ(MFXVideoENCODE_Init(m_Session, &par), MFX_ERR_UNDEFINED_BEHAVIOR);
    mfxVideoParam current = {};
    ASSERT_EQ(MFXVideoENCODE_GetVideoParam(m_Session, &current), MFX_ERR_NONE);
    EXPECT_EQ(current.mfx.BufferSizeInKB, 100);
    EXPECT_EQ(current.mfx.BRCParamMultiplier, 1);
    EXPECT_EQ(current.mfx.GopPicSize, 10);
    EXPECT_EQ(current.mfx.CodecProfile, MFX_PROFILE_AVC_HIGH);

    // A buffer smaller than that is refused before the picture is taken.
    std::vector<mfxU8> small(1000);
    mfxBitstream bs = {};
    bs.Data = small.data();
    bs.MaxLength = static_cast<mfxU32>(small.size());
    CTestSurfaces surfaces(1, 320, 180);
    mfxSyncPoint syncp = nullptr;
    EXPECT_EQ(MFXVideoENCODE_EncodeFrameAsync(m_Session, nullptr, surfaces.Get(0), &bs, &syncp),
              MFX_ERR_NOT_ENOUGH_BUFFER);
    EXPECT_EQ(surfaces.Get(0)->Data.Locked, 0);
    mfxEncodeStat stat = {};
    ASSERT_EQ(MFXVideoENCODE_GetEncodeStat(m_Session, &stat), MFX_ERR_NONE);
    EXPECT_EQ(stat.NumCachedFrame, 0u);
}

// Frames come out once each, the first as IDR, with the input time stamps,
// and decoding time never runs backwards nor passes presentation time.
TEST_F(CMfxEncodeTest, DrainGivesEveryFrameWithSoundTimeStamps)
{
    for (mfxU32 nCodec : {MFX_CODEC_AVC, MFX_CODEC_HEVC}) {
        SCOPED_TRACE(nCodec);
        mfxVideoParam par = TestEncodeParams(nCodec, 64, 64, MFX_RATECONTROL_CBR);
        par.mfx.GopRefDist = 3;
        ASSERT_EQ(MFXVideoENCODE_Init(m_Session, &par), MFX_ERR_NONE);
        CTestSurfaces surfaces(6, 64, 64);
        std::vector<TEST_FRAME> frames;
        ASSERT_EQ(TestEncode(m_Session, surfaces, 24, &frames), MFX_ERR_NONE);
        ASSERT_EQ(frames.size(), 24u);
        EXPECT_EQ(frames[0].nFrameType, MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF | MFX_FRAMETYPE_IDR);
        std::set<mfxU64> pts;
        bool bSawB = false;
        for (size_t i = 0; i < frames.size(); ++i) {
            pts.insert(frames[i].nPts);
            EXPECT_LE(frames[i].nDts, static_cast<mfxI64>(frames[i].nPts)) << i;
            if (i > 0) {
                EXPECT_GE(frames[i].nDts, frames[i - 1].nDts) << i;
            }
            bSawB = bSawB || (frames[i].nFrameType & MFX_FRAMETYPE_B);
        }
        EXPECT_EQ(pts.size(), 24u);
        EXPECT_EQ(*pts.rbegin(), 23u * 3600);
        EXPECT_TRUE(bSawB);
        for (int i = 0; i < surfaces.Count(); ++i)
            EXPECT_EQ(surfaces.Get(i)->Data.Locked, 0);
        ASSERT_EQ(MFXVideoENCODE_Close(m_Session), MFX_ERR_NONE);
    }
    EXPECT_EQ(MFXVideoENCODE_Close(m_Session), MFX_ERR_NOT_INITIALIZED);
}

// Decoding time as a hardware encoder gives it, whatever the codec library
// holds back for its look-ahead: presentation time less the frame's distance
// from its place in decoding order and the reorder delay of the B-frame
// structure (none, one frame, two with a B pyramid), so at most B frames +
// the reorder delay; strictly increasing and never after presentation time,
// also across a hole in the input (pictures the capture let go), where the
// frames held back across the hole make the distance larger.
struct tagDtsCase {
    const char *pszName;
    mfxU32 nCodec;
    mfxU16 nGopRefDist;
    bool bPyramid;
    int nReorderFrames; // the first frame's distance
    int nLargestFrames; // an anchor frame's: B frames + the reorder delay
};

class CMfxDtsTest : public CMfxEncodeTest, public ::testing::WithParamInterface<tagDtsCase>
{
};

mfxU64 RegularPts(int nIndex)
{
    return 900000 + static_cast<mfxU64>(nIndex) * 3600;
}

// Pictures 9 to 14 never arrive.
mfxU64 PtsWithHole(int nIndex)
{
    return RegularPts(nIndex < 9 ? nIndex : nIndex + 6);
}

TEST_P(CMfxDtsTest, DecodeTimeIsPresentationLessTheReorderDelay)
{
    const tagDtsCase &c = GetParam();
    for (mfxU64 (*pfnPts)(int) : {RegularPts, PtsWithHole}) {
        SCOPED_TRACE(pfnPts == RegularPts ? "regular" : "hole");
        mfxVideoParam par = TestEncodeParams(c.nCodec, 64, 64, MFX_RATECONTROL_CBR);
        par.mfx.GopPicSize = 30;
        par.mfx.GopRefDist = c.nGopRefDist;
        mfxExtCodingOption2 co2 = {};
        co2.Header.BufferId = MFX_EXTBUFF_CODING_OPTION2;
        co2.Header.BufferSz = sizeof(co2);
        co2.BRefType = c.bPyramid ? MFX_B_REF_PYRAMID : MFX_B_REF_OFF;
        mfxExtBuffer *apExt[] = {&co2.Header};
        par.ExtParam = apExt;
        par.NumExtParam = 1;
        ASSERT_EQ(MFXVideoENCODE_Init(m_Session, &par), MFX_ERR_NONE);
        CTestSurfaces surfaces(8, 64, 64);
        std::vector<TEST_FRAME> frames;
        ASSERT_EQ(TestEncode(m_Session, surfaces, 40, &frames, -1, pfnPts), MFX_ERR_NONE);
        ASSERT_EQ(frames.size(), 40u);
        EXPECT_EQ(frames[0].nDts, static_cast<mfxI64>(pfnPts(0)) - c.nReorderFrames * 3600);
        const mfxI64 nLargestTicks = c.nLargestFrames * 3600;
        mfxI64 nLargest = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            const mfxI64 nDistance = static_cast<mfxI64>(frames[i].nPts) - frames[i].nDts;
            EXPECT_GE(nDistance, 0) << i;
            nLargest = std::max(nLargest, nDistance);
            if (i > 0) {
                EXPECT_GT(frames[i].nDts, frames[i - 1].nDts) << i;
            }
        }
        if (pfnPts == RegularPts) {
            EXPECT_EQ(nLargest, nLargestTicks);
        }
        EXPECT_GE(nLargest, nLargestTicks);
        ASSERT_EQ(MFXVideoENCODE_Close(m_Session), MFX_ERR_NONE);
    }
}

const tagDtsCase DTS_CASES[] = {
    {"h264_no_b", MFX_CODEC_AVC, 1, false, 0, 0},
    {"h264_two_b", MFX_CODEC_AVC, 3, false, 1, 3},
    {"h264_pyramid", MFX_CODEC_AVC, 4, true, 2, 5},
    {"h265_two_b", MFX_CODEC_HEVC, 3, false, 1, 3},
    {"h265_pyramid", MFX_CODEC_HEVC, 4, true, 2, 5},
};

INSTANTIATE_TEST_SUITE_P(BFrames, CMfxDtsTest, ::testing::ValuesIn(DTS_CASES),
                         [](const ::testing::TestParamInfo<tagDtsCase> &info) { return info.param.pszName; });

struct tagGopCase {
    const char *pszName;
    mfxU32 nCodec;
    mfxU16 nIdrInterval;
    int nForceIdrAt;
    std::vector<int> vecIdr; // display positions of IDR frames
    std::vector<int> vecI;   // of non-IDR I frames
};

class CMfxGopTest : public CMfxEncodeTest, public ::testing::WithParamInterface<tagGopCase>
{
};

TEST_P(CMfxGopTest, PlacesIAndIdrFrames)
{
    const tagGopCase &c = GetParam();
    mfxVideoParam par = TestEncodeParams(c.nCodec, 64, 64, MFX_RATECONTROL_CBR);
    par.mfx.IdrInterval = c.nIdrInterval;
    ASSERT_EQ(MFXVideoENCODE_Init(m_Session, &par), MFX_ERR_NONE);
    CTestSurfaces surfaces(4, 64, 64);
    std::vector<TEST_FRAME> frames;
    ASSERT_EQ(TestEncode(m_Session, surfaces, 40, &frames, c.nForceIdrAt), MFX_ERR_NONE);
    std::vector<int> vecIdr, vecI;
    for (const TEST_FRAME &f : frames) {
        int nPos = static_cast<int>(f.nPts / 3600);
        if (f.nFrameType & MFX_FRAMETYPE_IDR)
            vecIdr.push_back(nPos);
        else if (f.nFrameType & MFX_FRAMETYPE_I)
            vecI.push_back(nPos);
    }
    EXPECT_EQ(vecIdr, c.vecIdr);
    EXPECT_EQ(vecI, c.vecI);
}

INSTANTIATE_TEST_SUITE_P(
    Gops, CMfxGopTest,
    ::testing::Values(tagGopCase{"H264EveryI", MFX_CODEC_AVC, 0, -1, {0, 10, 20, 30}, {}},
                      tagGopCase{"H264EverySecondI", MFX_CODEC_AVC, 1, -1, {0, 20}, {10, 30}},
                      tagGopCase{"H264ForcedIdrRestartsGop", MFX_CODEC_AVC, 0, 15, {0, 10, 15, 25, 35}, {}},
                      tagGopCase{"H265OnlyFirst", MFX_CODEC_HEVC, 0, -1, {0}, {10, 20, 30}},
                      tagGopCase{"H265EveryI", MFX_CODEC_HEVC, 1, -1, {0, 10, 20, 30}, {}}),
    [](const ::testing::TestParamInfo<tagGopCase> &info) { return std::string(info.param.pszName); });

// A frame larger than the buffer the encoder asked for is kept, not lost: the
// call answers MFX_ERR_NOT_ENOUGH_BUFFER, and the same surface with a larger
// buffer gets it without the picture being encoded twice.
TEST_F(CMfxEncodeTest, KeepsAFrameLargerThanTheBuffer)
{
    mfxVideoParam par = TestEncodeParams(MFX_CODEC_AVC, 640, 480, MFX_RATECONTROL_CQP);
    par.mfx.QPI = par.mfx.QPP = par.mfx.QPB = 1;
    ASSERT_EQ(MFXVideoENCODE_Init(m_Session, &par), MFX_ERR_NONE);
    mfxVideoParam current = {};
    ASSERT_EQ(MFXVideoENCODE_GetVideoParam(m_Session, &current), MFX_ERR_NONE);
    size_t nBound = current.mfx.BufferSizeInKB * 1000u;
    CTestSurfaces surfaces(1, 640, 480);
    mfxFrameSurface1 *pSurface = surfaces.Get(0);
    unsigned nSeed = 12345;
    for (size_t i = 0; i < static_cast<size_t>(pSurface->Data.Pitch) * 480 * 3 / 2; ++i) {
        nSeed = nSeed * 1103515245u + 12345u;
        pSurface->Data.Y[i] = static_cast<mfxU8>(nSeed >> 16);
    }
    std::vector<mfxU8> buffer(nBound * 4);
    mfxBitstream bs = {};
    bs.Data = buffer.data();
    bs.MaxLength = static_cast<mfxU32>(nBound);
    mfxSyncPoint syncp = nullptr;
    mfxStatus sts = MFXVideoENCODE_EncodeFrameAsync(m_Session, nullptr, pSurface, &bs, &syncp);
    while (sts == MFX_ERR_MORE_DATA) // the encoder holds the picture: drain it
        sts = MFXVideoENCODE_EncodeFrameAsync(m_Session, nullptr, nullptr, &bs, &syncp);
    ASSERT_EQ(sts, MFX_ERR_NOT_ENOUGH_BUFFER) << "noise at QP 1 should not fit " << nBound << " bytes";
    bs.MaxLength = static_cast<mfxU32>(buffer.size());
    ASSERT_EQ(MFXVideoENCODE_EncodeFrameAsync(m_Session, nullptr, nullptr, &bs, &syncp), MFX_ERR_NONE);
    EXPECT_GT(bs.DataLength, nBound);
    EXPECT_EQ(bs.FrameType, MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF | MFX_FRAMETYPE_IDR);
    bs.DataLength = 0;
    EXPECT_EQ(MFXVideoENCODE_EncodeFrameAsync(m_Session, nullptr, nullptr, &bs, &syncp), MFX_ERR_MORE_DATA);
    mfxEncodeStat stat = {};
    ASSERT_EQ(MFXVideoENCODE_GetEncodeStat(m_Session, &stat), MFX_ERR_NONE);
    EXPECT_EQ(stat.NumFrame, 1u);
    ASSERT_EQ(MFXVideoENCODE_GetVideoParam(m_Session, &current), MFX_ERR_NONE);
    EXPECT_GT(current.mfx.BufferSizeInKB * 1000u, nBound) << "the reported size grows";
}

// The H.265 encoder keeps pictures (x265's look-ahead, B frames and frame
// threads) before its first frame comes out; its surface request covers them,
// so that a caller who ties a record to each picture inside the encoder (the
// pipeline's look-ahead records) has enough of them.
TEST_F(CMfxEncodeTest, HevcSurfaceRequestCoversThePicturesItKeeps)
{
    typedef struct {
        mfxU16 nMethod;
        mfxU16 nLookAhead;
        mfxU16 nRefDist;
        mfxU16 nTargetUsage;
        mfxU16 nAsync;
        mfxU16 nGop;
    } ROW;
    const ROW rows[] = {
        {MFX_RATECONTROL_LA_EXT, 8, 1, 7, 2, 12},  {MFX_RATECONTROL_LA_EXT, 20, 3, 4, 4, 50},
        {MFX_RATECONTROL_LA_EXT, 40, 3, 4, 4, 50}, {MFX_RATECONTROL_LA_EXT, 40, 1, 7, 2, 12},
        {MFX_RATECONTROL_CBR, 0, 1, 7, 1, 10},     {MFX_RATECONTROL_CBR, 0, 3, 1, 4, 100},
        {MFX_RATECONTROL_LA_ICQ, 0, 1, 4, 3, 30},
    };
    for (const ROW &row : rows) {
        SCOPED_TRACE(testing::Message() << "method " << row.nMethod << " depth " << row.nLookAhead << " refdist "
                                        << row.nRefDist << " tu " << row.nTargetUsage);
        mfxVideoParam par = TestEncodeParams(MFX_CODEC_HEVC, 64, 64, row.nMethod);
        mfxExtCodingOption2 co2;
        mfxExtBuffer *apExt[1];
        AttachLookAhead(&par, row.nLookAhead, &co2, apExt);
        par.AsyncDepth = row.nAsync;
        par.mfx.GopRefDist = row.nRefDist;
        par.mfx.TargetUsage = row.nTargetUsage;
        par.mfx.GopPicSize = row.nGop;
        if (row.nMethod == MFX_RATECONTROL_LA_EXT) {
            par.mfx.EncodedOrder = 1;
        }
        mfxFrameAllocRequest request = {};
        ASSERT_EQ(MFXVideoENCODE_QueryIOSurf(m_Session, &par, &request), MFX_ERR_NONE);
        ASSERT_EQ(MFXVideoENCODE_Init(m_Session, &par), MFX_ERR_NONE);
        mfxVideoParam current = {};
        ASSERT_EQ(MFXVideoENCODE_GetVideoParam(m_Session, &current), MFX_ERR_NONE);
        const int nKept = PicturesBeforeFirstFrame(m_Session, 64, 64);
        ASSERT_GE(nKept, 0);
        EXPECT_LE(nKept + current.AsyncDepth, request.NumFrameSuggested) << nKept << " pictures kept";
        EXPECT_GE(nKept + current.AsyncDepth + 2, request.NumFrameSuggested) << "far more surfaces than kept pictures";
        EXPECT_EQ(request.NumFrameMin, request.NumFrameSuggested);
        ASSERT_EQ(MFXVideoENCODE_Close(m_Session), MFX_ERR_NONE);
    }
}

// Pictures the H.264 encoder takes before its first frame comes out: a
// rate-control method without look-ahead holds no more than the B frames'
// reordering needs, whatever the speed preset's own look-ahead (a channel's
// pictures would otherwise reach the air the look-ahead's length later);
// a look-ahead method holds its depth.
TEST_F(CMfxEncodeTest, AvcHoldsPicturesOnlyForItsLookAheadMethod)
{
    typedef struct {
        mfxU16 nMethod;
        mfxU16 nLookAhead;
        mfxU16 nRefDist;
        mfxU16 nTargetUsage;
        int nMinKept;
        int nMaxKept;
    } ROW;
    const ROW rows[] = {
        {MFX_RATECONTROL_CBR, 0, 3, 4, 0, 2}, // the EXCELLENT row: preset "faster", two B frames
        {MFX_RATECONTROL_CBR, 0, 1, 4, 0, 0},
        {MFX_RATECONTROL_VBR, 0, 3, 1, 0, 2}, // preset "slow"
        {MFX_RATECONTROL_CQP, 0, 1, 4, 0, 0},
        {MFX_RATECONTROL_LA, 20, 1, 4, 20, 40},
    };
    for (const ROW &row : rows) {
        SCOPED_TRACE(testing::Message() << "method " << row.nMethod << " depth " << row.nLookAhead << " refdist "
                                        << row.nRefDist << " tu " << row.nTargetUsage);
        mfxVideoParam par = TestEncodeParams(MFX_CODEC_AVC, 64, 64, row.nMethod);
        mfxExtCodingOption2 co2;
        mfxExtBuffer *apExt[1];
        AttachLookAhead(&par, row.nLookAhead, &co2, apExt);
        par.mfx.GopRefDist = row.nRefDist;
        par.mfx.TargetUsage = row.nTargetUsage;
        par.mfx.GopPicSize = 50;
        par.mfx.QPI = par.mfx.QPP = par.mfx.QPB = 30;
        ASSERT_EQ(MFXVideoENCODE_Init(m_Session, &par), MFX_ERR_NONE);
        const int nKept = PicturesBeforeFirstFrame(m_Session, 64, 64);
        ASSERT_GE(nKept, 0);
        EXPECT_GE(nKept, row.nMinKept);
        EXPECT_LE(nKept, row.nMaxKept);
        ASSERT_EQ(MFXVideoENCODE_Close(m_Session), MFX_ERR_NONE);
    }
}

TEST_F(CMfxEncodeTest, RealTimeRateFollowsTheOutput)
{
    mfxVideoParam par = TestEncodeParams(MFX_CODEC_AVC, 160, 96, MFX_RATECONTROL_CBR);
    par.mfx.TargetKbps = 400;
    ASSERT_EQ(MFXVideoENCODE_Init(m_Session, &par), MFX_ERR_NONE);
    double dRate = -1.0;
    EXPECT_EQ(MFXVideoENCODE_GetRealTimeRateKbps(m_Session, &dRate), MFX_ERR_NONE);
    EXPECT_EQ(dRate, 0.0);
    CTestSurfaces surfaces(4, 160, 96);
    std::vector<TEST_FRAME> frames;
    ASSERT_EQ(TestEncode(m_Session, surfaces, 75, &frames), MFX_ERR_NONE);
    ASSERT_EQ(MFXVideoENCODE_GetRealTimeRateKbps(m_Session, &dRate), MFX_ERR_NONE);
    EXPECT_NEAR(dRate, 400.0, 60.0);
    unsigned short nQP = 0;
    EXPECT_EQ(MFXVideoENCODE_AdjustGlobalDeltaQP(m_Session, 3, 1), MFX_ERR_NONE);
    EXPECT_EQ(MFXVideoENCODE_GetQP(m_Session, &nQP), MFX_ERR_NONE);
}

TEST(CMfxMarkerTest, CarriesChannelAndMode)
{
    mfxVideoParam par = {};
    MfxSetChannelMarker(&par, 5, true);
    EXPECT_EQ(par.reserved[0], 1776671u);
    EXPECT_EQ(par.reserved2, 11);
    MfxSetChannelMarker(&par, 5, false);
    EXPECT_EQ(par.reserved2, 10);
}

} // namespace
