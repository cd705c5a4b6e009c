// The preview composition's rules: the layout of the eight streams, the
// frame description of a channel's picture, the erasure rescale and the plane
// copies.
#include "app/preview_rules.h"
#include "app/stream_rect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Expected destination rectangle and global alpha of one composition input stream, compared field
// by field with mfxVPPCompInputStream.
typedef struct tagExpectedStream {
    mfxU32 nX, nY, nW, nH;
    mfxU16 nAlpha;
} EXPECTED_STREAM;

// The grid expectation for stream i is its tile's top-left from g_VecStreamRect, a fixed 360x200
// size and full opacity 255.
EXPECTED_STREAM TileOf(int i)
{
    const QRect &tile = g_VecStreamRect[i];
    return {static_cast<mfxU32>(tile.left()), static_cast<mfxU32>(tile.top()), 360, 200, 255};
}

} // namespace

TEST(PreviewRules, LayoutPlacesTheStreamsOnTheGridOrOneFillsThePicture)
{
    // Each case is a view mode, a selected index and the GlobalAlphaEnable that every stream is
    // expected to carry in that case.
    struct tagCase {
        bool bShowOneStream;
        int nCurSetIndex;
        mfxU16 nAlphaEnable;
    } cases[] = {{false, 0, 1}, {false, 7, 0}, {true, 3, 1}, {true, 7, 0}, {true, 0, 1}};
    for (const tagCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "single " << c.bShowOneStream << " selected " << c.nCurSetIndex);
        // Start from the grid, as the thread does; the single view keeps the
        // destinations of the hidden streams.
        mfxVPPCompInputStream streams[VIDEO_DEVICE_NUM] = {};
        SetCompositeLayout(streams, false, 0);
        // In single view the selected stream (for example index 3) is expected at 0,0 with
        // 1280x720 and alpha 255. Every other stream keeps its tile and its 360x200 size but gets
        // alpha 0, so it is hidden rather than moved.
        SetCompositeLayout(streams, c.bShowOneStream, c.nCurSetIndex);
        for (int i = 0; i < VIDEO_DEVICE_NUM; ++i) {
            EXPECTED_STREAM expected = TileOf(i);
            if (c.bShowOneStream)
                expected = i == c.nCurSetIndex ? EXPECTED_STREAM{0, 0, 1280, 720, 255} : EXPECTED_STREAM{expected.nX, expected.nY, 360, 200, 0};
            EXPECT_EQ(streams[i].DstX, expected.nX) << i;
            EXPECT_EQ(streams[i].DstY, expected.nY) << i;
            EXPECT_EQ(streams[i].DstW, expected.nW) << i;
            EXPECT_EQ(streams[i].DstH, expected.nH) << i;
            EXPECT_EQ(streams[i].GlobalAlpha, expected.nAlpha) << i;
            EXPECT_EQ(streams[i].GlobalAlphaEnable, c.nAlphaEnable) << i;
            // Summing the three fields checks in one assertion that luma key, per-pixel alpha and
            // tile id all stay zero. The array starts zeroed, so any nonzero write shows up.
            EXPECT_EQ(streams[i].LumaKeyEnable + streams[i].PixelAlphaEnable + streams[i].TileId, 0) << i;
        }
    }
}

TEST(PreviewRules, FrameDescriptionOfEachPictureSize)
{
    // INVALID_INPUT and the raw value 2 must be rejected by GetPreviewPictureSize, which leaves
    // width and height at 0 and so gives a description with zero sizes.
    struct tagCase {
        int nFormat;
        bool bKnown;
        mfxU16 nCropW, nCropH, nWidth, nHeight;
    } cases[] = {{INPUT_1080I_50_60, true, 1920, 1080, 1920, 1088},
                 {INPUT_720P_50_60, true, 1280, 720, 1280, 720},
                 {INVALID_INPUT, false, 0, 0, 0, 0},
                 {2, false, 0, 0, 0, 0}};
    for (const tagCase &c : cases) {
        mfxU16 nW = 0, nH = 0;
        // ASSERT ends the test at the first format whose lookup result is wrong, before its
        // description is checked.
        ASSERT_EQ(GetPreviewPictureSize(c.nFormat, &nW, &nH), c.bKnown) << c.nFormat;
        mfxFrameInfo info;
        // Filling the struct with 0xAB shows that SetPreviewFrameInfo writes every checked field
        // itself, including the zeros in CropX, CropY and ChromaFormat.
        std::memset(&info, 0xAB, sizeof(info));
        SetPreviewFrameInfo(&info, nW, nH);
        EXPECT_EQ(info.CropW, c.nCropW);
        EXPECT_EQ(info.CropH, c.nCropH);
        // A height of 1080 becomes 1088 (68 x 16), while 1920, 1280 and 720 are already multiples
        // of 16 and stay as they are.
        EXPECT_EQ(info.Width, c.nWidth) << "rounded up to 16";
        EXPECT_EQ(info.Height, c.nHeight) << "rounded up to 16";
        EXPECT_EQ(info.CropX + info.CropY + info.ChromaFormat, 0);
        EXPECT_EQ(info.FourCC, static_cast<mfxU32>(MFX_FOURCC_NV12));
        EXPECT_EQ(info.PicStruct, MFX_PICSTRUCT_PROGRESSIVE);
        EXPECT_EQ(info.FrameRateExtN, 25u);
        EXPECT_EQ(info.FrameRateExtD, 1u);
    }
}

TEST(PreviewRules, ErasureRectangleFollowsThePictureSize)
{
    // The expected values follow a 2/3 scale with truncation from 1080-line input: 300 gives 200,
    // 100 gives 66 and 1919 gives 1279. From 720-line input they follow a 3/2 scale: 201 gives
    // 301. Unknown formats return the value unchanged.
    struct tagCase {
        uint32_t nValue;
        int nOldFormat;
        uint32_t nExpected;
    } cases[] = {{300, INPUT_1080I_50_60, 200}, {100, INPUT_1080I_50_60, 66}, {201, INPUT_720P_50_60, 301},
                 {0, INPUT_720P_50_60, 0},      {1919, INPUT_1080I_50_60, 1279}, {300, INVALID_INPUT, 300},
                 {300, 7, 300}};
    for (const tagCase &c : cases)
        EXPECT_EQ(RescaleErasureValue(c.nValue, c.nOldFormat), c.nExpected) << c.nValue << " from " << c.nOldFormat;
}

TEST(PreviewRules, PlaneCopyHonoursBothPitches)
{
    // The cases cover equal pitches, a wider destination, a wider source, and both pitches wider
    // than the 6 copied bytes.
    struct tagCase {
        size_t nDstPitch, nSrcPitch;
    } cases[] = {{6, 6}, {10, 6}, {6, 9}, {12, 8}};
    for (const tagCase &c : cases) {
        const int nBytes = 6, nRows = 3;
        // The destination is prefilled with 0xEE so that any byte written past nBytes in a row
        // shows up.
        std::vector<uint8_t> src(c.nSrcPitch * nRows), dst(c.nDstPitch * nRows, 0xEE);
        // Each source byte equals its own offset, so a wrong source pitch copies visibly wrong
        // values.
        for (size_t i = 0; i < src.size(); ++i)
            src[i] = static_cast<uint8_t>(i);
        CopyPlaneRows(dst.data(), c.nDstPitch, src.data(), c.nSrcPitch, nBytes, nRows);
        for (int r = 0; r < nRows; ++r) {
            for (size_t x = 0; x < c.nDstPitch; ++x) {
                // For row 1 with source pitch 9, destination bytes 0..5 must equal src[9..14].
                // Padding bytes keep 0xEE.
                const uint8_t nExpected = x < static_cast<size_t>(nBytes) ? src[r * c.nSrcPitch + x] : 0xEE;
                EXPECT_EQ(dst[r * c.nDstPitch + x], nExpected) << "pitches " << c.nDstPitch << "/" << c.nSrcPitch
                                                               << " row " << r << " byte " << x;
            }
        }
    }
}
