// Video processing (deinterlace and scale, composition) and the look-ahead
// pre-encoder of the software runtime through the public interface.
#include "mfx_test_support.h"

#include <mfxplugin.h>
// after mfxvideo.h, which declares the session type
#include <mfxenc.h>
#include <mfxla.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Each test opens its own session in SetUp and closes it in TearDown, so encoder, VPP and plugin
// state never carries from one test to the next.
class CMfxVppTest : public ::testing::Test
{
protected:
    // A failed ASSERT here ends the test before its body runs.
    void SetUp() override { ASSERT_EQ(MFXInit(MFX_IMPL_HARDWARE_ANY, nullptr, &m_Session), MFX_ERR_NONE); }
    void TearDown() override { MFXClose(m_Session); }

    mfxSession m_Session = nullptr;
};

// Interlaced pictures become progressive ones of the output size: the kept
// field's rows survive, the combing of the other field goes.
TEST_F(CMfxVppTest, DeinterlacesAndScales)
{
    mfxVideoParam par = {};
    par.IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY | MFX_IOPATTERN_OUT_SYSTEM_MEMORY;
    // Top-field-first 64x64 in, progressive 32x32 out: deinterlacing and a halving scale in one
    // pass, with denoise attached as a second filter.
    par.vpp.In = TestFrameInfo(64, 64, MFX_PICSTRUCT_FIELD_TFF);
    par.vpp.Out = TestFrameInfo(32, 32, MFX_PICSTRUCT_PROGRESSIVE);
    mfxExtVPPDeinterlacing deinterlace = {};
    deinterlace.Header.BufferId = MFX_EXTBUFF_VPP_DEINTERLACING;
    deinterlace.Header.BufferSz = sizeof(deinterlace);
    deinterlace.Mode = MFX_DEINTERLACING_ADVANCED;
    mfxExtVPPDenoise denoise = {};
    denoise.Header.BufferId = MFX_EXTBUFF_VPP_DENOISE;
    denoise.Header.BufferSz = sizeof(denoise);
    denoise.DenoiseFactor = 100;
    mfxExtBuffer *ext[] = {&deinterlace.Header, &denoise.Header};
    par.ExtParam = ext;
    par.NumExtParam = 2;
    mfxFrameAllocRequest request[2] = {};
    // request[0] describes the input surfaces and request[1] the output ones, so their widths must
    // echo the 64 and 32 set above.
    ASSERT_EQ(MFXVideoVPP_QueryIOSurf(m_Session, &par, request), MFX_ERR_NONE);
    EXPECT_EQ(request[0].Info.Width, 64);
    EXPECT_EQ(request[1].Info.Width, 32);
    ASSERT_EQ(MFXVideoVPP_Init(m_Session, &par), MFX_ERR_NONE);

    CTestSurfaces in(1, 64, 64, MFX_PICSTRUCT_FIELD_TFF);
    CTestSurfaces out(1, 32, 32);
    // Even rows (the top field) are 200 and odd rows 40; output luma near 200 shows the top
    // field's rows were kept and the 40 of the other field did not leak in.
    in.FillFields(0, 200, 40);
    in.Get(0)->Data.TimeStamp = 12345;
    mfxSyncPoint syncp = nullptr;
    ASSERT_EQ(MFXVideoVPP_RunFrameVPPAsync(m_Session, in.Get(0), out.Get(0), nullptr, &syncp), MFX_ERR_NONE);
    ASSERT_EQ(MFXVideoCORE_SyncOperation(m_Session, syncp, 1000), MFX_ERR_NONE);
    // Rows 2, 7, ..., 27 of column 16 sample the whole output height, each allowed within 2 of
    // 200.
    for (int y = 2; y < 30; y += 5)
        EXPECT_NEAR(out.LumaAt(0, 16, y), 200, 2) << y;
    EXPECT_EQ(out.Get(0)->Data.TimeStamp, 12345u);
    EXPECT_EQ(out.Get(0)->Info.PicStruct, MFX_PICSTRUCT_PROGRESSIVE);
    // With no input and nothing held back, a further call must ask for more data rather than
    // produce a picture.
    EXPECT_EQ(MFXVideoVPP_RunFrameVPPAsync(m_Session, nullptr, out.Get(0), nullptr, &syncp), MFX_ERR_MORE_DATA);
}

TEST_F(CMfxVppTest, RefusesAnUnknownFilter)
{
    mfxVideoParam par = {};
    par.IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY | MFX_IOPATTERN_OUT_SYSTEM_MEMORY;
    par.vpp.In = TestFrameInfo(64, 64, MFX_PICSTRUCT_PROGRESSIVE);
    par.vpp.Out = par.vpp.In;
    mfxExtVppMctf mctf = {};
    mctf.Header.BufferId = MFX_EXTBUFF_VPP_MCTF;
    mctf.Header.BufferSz = sizeof(mctf);
    mfxExtBuffer *ext[] = {&mctf.Header};
    par.ExtParam = ext;
    par.NumExtParam = 1;
    // An MCTF extension buffer is expected to make Init fail with MFX_ERR_INVALID_VIDEO_PARAM
    // instead of being accepted.
    EXPECT_EQ(MFXVideoVPP_Init(m_Session, &par), MFX_ERR_INVALID_VIDEO_PARAM);
}

// The composition waits for one picture of every stream, keeping each locked,
// then draws them over the background with their alpha.
TEST_F(CMfxVppTest, ComposesStreamsWithAlpha)
{
    mfxVideoParam par = {};
    par.IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY | MFX_IOPATTERN_OUT_SYSTEM_MEMORY;
    par.AsyncDepth = 1;
    par.vpp.In = TestFrameInfo(64, 64, MFX_PICSTRUCT_PROGRESSIVE);
    par.vpp.Out = TestFrameInfo(64, 32, MFX_PICSTRUCT_PROGRESSIVE);
    // Eight 8x16 strips side by side at x = 0, 8, ..., 56 along the top half of the 64x32 output;
    // stream 1 is drawn at alpha 128, stream 2 at alpha 0 and every other stream opaque.
    mfxVPPCompInputStream streams[8] = {};
    for (int i = 0; i < 8; ++i) {
        streams[i].DstX = static_cast<mfxU32>(i * 8);
        streams[i].DstW = 8;
        streams[i].DstH = 16;
        streams[i].GlobalAlphaEnable = 1;
        streams[i].GlobalAlpha = i == 1 ? 128 : (i == 2 ? 0 : 255);
    }
    mfxExtVPPComposite comp = {};
    comp.Header.BufferId = MFX_EXTBUFF_VPP_COMPOSITE;
    comp.Header.BufferSz = sizeof(comp);
    // This background fills wherever no stream draws, such as the bottom 16 rows.
    comp.Y = 37;
    comp.U = 128;
    comp.V = 128;
    comp.NumInputStream = 8;
    comp.InputStream = streams;
    mfxExtBuffer *ext[] = {&comp.Header};
    par.ExtParam = ext;
    par.NumExtParam = 1;
    mfxFrameAllocRequest request[2] = {};
    ASSERT_EQ(MFXVideoVPP_QueryIOSurf(m_Session, &par, request), MFX_ERR_NONE);
    // All eight inputs are held at once until the composition runs, so the input pool needs at
    // least eight surfaces.
    EXPECT_GE(request[0].NumFrameMin, 8);
    ASSERT_EQ(MFXVideoVPP_Init(m_Session, &par), MFX_ERR_NONE);

    CTestSurfaces in(8, 64, 64);
    CTestSurfaces out(1, 64, 32);
    mfxSyncPoint syncp = nullptr;
    // Each of the first seven calls only takes its picture in, returning MORE_DATA and leaving it
    // locked; the eighth completes the set and produces the output.
    for (int i = 0; i < 8; ++i) {
        in.Fill(i, 200, 128);
        mfxStatus sts = MFXVideoVPP_RunFrameVPPAsync(m_Session, in.Get(i), out.Get(0), nullptr, &syncp);
        if (i < 7) {
            ASSERT_EQ(sts, MFX_ERR_MORE_DATA);
            EXPECT_EQ(in.Get(i)->Data.Locked, 1);
        } else {
            ASSERT_EQ(sts, MFX_ERR_NONE);
        }
    }
    ASSERT_EQ(MFXVideoCORE_SyncOperation(m_Session, syncp, 1000), MFX_ERR_NONE);
    // After the sync every input has been released.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(in.Get(i)->Data.Locked, 0);
    EXPECT_EQ(out.LumaAt(0, 4, 8), 200);                          // opaque
    // Stream 1 at alpha 128 over the 37 background: (200 * 128 + 37 * 127) / 255 = 118, checked
    // within 1.
    EXPECT_NEAR(out.LumaAt(0, 12, 8), (200 * 128 + 37 * 127) / 255, 1); // half
    EXPECT_EQ(out.LumaAt(0, 20, 8), 37);                          // invisible
    EXPECT_EQ(out.LumaAt(0, 4, 24), 37);                          // below every stream
}

// The pre-encoder keeps as many pictures as its depth, locked, and gives them
// back in display order; draining empties it.
TEST_F(CMfxVppTest, LookAheadHoldsItsDepthOfPictures)
{
    // The look-ahead is loaded into the session as a plugin before any ENC call.
    ASSERT_EQ(MFXVideoUSER_Load(m_Session, &MFX_PLUGINID_H264LA_HW, 1), MFX_ERR_NONE);
    mfxVideoParam par = TestEncodeParams(MFX_CODEC_AVC, 64, 64, 0);
    mfxExtLAControl control = {};
    control.Header.BufferId = MFX_EXTBUFF_LOOKAHEAD_CTRL;
    control.Header.BufferSz = sizeof(control);
    control.LookAheadDepth = 3;
    control.NumOutStream = 1;
    control.OutStream[0].Width = 64;
    control.OutStream[0].Height = 64;
    mfxExtBuffer *ext[] = {&control.Header};
    par.ExtParam = ext;
    par.NumExtParam = 1;
    mfxFrameAllocRequest request = {};
    ASSERT_EQ(MFXVideoENC_QueryIOSurf(m_Session, &par, &request), MFX_ERR_NONE);
    // At least depth + 1: three pictures held by the pre-encoder plus the one being fed.
    EXPECT_GE(request.NumFrameSuggested, 4);
    ASSERT_EQ(MFXVideoENC_Init(m_Session, &par), MFX_ERR_NONE);

    // One statistics slot per picture of depth; NumAlloc tells the pre-encoder how many FrameStat
    // entries it may fill, and each call reuses this buffer, setting OutSurface to the picture it
    // gave back.
    std::vector<mfxLAFrameInfo> stats(3);
    mfxExtLAFrameStatistics stat = {};
    stat.Header.BufferId = MFX_EXTBUFF_LOOKAHEAD_STAT;
    stat.Header.BufferSz = sizeof(stat);
    stat.NumAlloc = 3;
    stat.FrameStat = stats.data();
    mfxExtBuffer *outExt[] = {&stat.Header};
    CTestSurfaces surfaces(6, 64, 64);
    std::vector<mfxFrameSurface1 *> vecOut;
    // Calls 0 to 2 fill the depth; calls 3 to 5 each return one picture as a new one goes in; call
    // 6 passes no surface and returns the first picture of the drain.
    for (int i = 0; i <= 6; ++i) {
        mfxENCInput in = {};
        mfxENCOutput out = {};
        in.InSurface = i < 6 ? surfaces.Get(i) : nullptr;
        out.ExtParam = outExt;
        out.NumExtParam = 1;
        mfxSyncPoint syncp = nullptr;
        mfxStatus sts = MFXVideoENC_ProcessFrameAsync(m_Session, &in, &out, &syncp);
        if (i < 3) {
            ASSERT_EQ(sts, MFX_ERR_MORE_DATA) << i;
            EXPECT_EQ(surfaces.Get(i)->Data.Locked, 1);
            continue;
        }
        ASSERT_EQ(sts, MFX_ERR_NONE) << i;
        vecOut.push_back(stat.OutSurface);
        // A picture handed back is no longer held.
        EXPECT_EQ(stat.OutSurface->Data.Locked, 0);
    }
    mfxENCInput in = {};
    mfxENCOutput out = {};
    out.ExtParam = outExt;
    out.NumExtParam = 1;
    mfxSyncPoint syncp = nullptr;
    // Calls with an empty input give back the rest until the status stops being MFX_ERR_NONE; four
    // outputs from the loop plus two here make the six checked below.
    while (MFXVideoENC_ProcessFrameAsync(m_Session, &in, &out, &syncp) == MFX_ERR_NONE)
        vecOut.push_back(stat.OutSurface);
    ASSERT_EQ(vecOut.size(), 6u);
    // Outputs come back in the order the surfaces went in.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(vecOut[i], surfaces.Get(i));
    EXPECT_EQ(MFXVideoENC_Close(m_Session), MFX_ERR_NONE);
}

} // namespace
