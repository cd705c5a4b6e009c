// Picture checks, crop, copy, fill and the picture-structure mapping.
#include "tests/platform/vpp/nv12_test_picture.h"

#include <mfxstructures.h>

#include <gtest/gtest.h>

namespace {

// One row of the check table: picture size and pitch, crop rectangle, which plane pointer is null,
// and the status VppCheckPicture must give.
struct tagPictureCase {
    const char *pszName;
    int nWidth, nHeight, nPitch, nCropX, nCropY, nCropW, nCropH;
    bool bNullY, bNullUV;
    mfxStatus sts;
};

TEST(VppPicture, CheckAcceptsValidAndRefusesBadDescriptions)
{
    // The crop may touch the right and bottom edges (6 + 10 = 16, 4 + 4 = 8) but not pass them (2
    // + 16 = 18, 6 + 4 = 10). In the last case 2 + 0x7FFFFFFE passes INT_MAX, so an int sum of
    // origin and size would wrap negative and slip under the bound; it must still be refused.
    static const tagPictureCase cases[] = {
        {"whole picture", 16, 8, 16, 0, 0, 16, 8, false, false, MFX_ERR_NONE},
        {"crop inside, padded rows", 16, 8, 32, 2, 2, 10, 4, false, false, MFX_ERR_NONE},
        {"crop reaching the edges", 16, 8, 16, 6, 4, 10, 4, false, false, MFX_ERR_NONE},
        {"null luma", 16, 8, 16, 0, 0, 16, 8, true, false, MFX_ERR_NULL_PTR},
        {"null chroma", 16, 8, 16, 0, 0, 16, 8, false, true, MFX_ERR_NULL_PTR},
        {"odd width", 15, 8, 16, 0, 0, 14, 8, false, false, MFX_ERR_INVALID_VIDEO_PARAM},
        {"zero height", 16, 0, 16, 0, 0, 16, 2, false, false, MFX_ERR_INVALID_VIDEO_PARAM},
        {"pitch below width", 16, 8, 14, 0, 0, 16, 8, false, false, MFX_ERR_INVALID_VIDEO_PARAM},
        {"crop wider than picture", 16, 8, 16, 2, 0, 16, 8, false, false, MFX_ERR_INVALID_VIDEO_PARAM},
        {"crop below picture", 16, 8, 16, 0, 6, 16, 4, false, false, MFX_ERR_INVALID_VIDEO_PARAM},
        {"negative crop x", 16, 8, 16, -2, 0, 4, 4, false, false, MFX_ERR_INVALID_VIDEO_PARAM},
        {"odd crop y", 16, 8, 16, 0, 1, 4, 4, false, false, MFX_ERR_INVALID_VIDEO_PARAM},
        {"empty crop", 16, 8, 16, 0, 0, 0, 8, false, false, MFX_ERR_INVALID_VIDEO_PARAM},
        {"crop size overflowing int", 16, 8, 16, 2, 0, 0x7FFFFFFE, 8, false, false, MFX_ERR_INVALID_VIDEO_PARAM},
    };
    // One zeroed buffer serves as both planes, because the cases differ only in whether a pointer
    // is null, not in where it points.
    uint8_t plane[64 * 8] = {};
    for (const tagPictureCase &c : cases) {
        VPP_PICTURE picture = {c.bNullY ? nullptr : plane, c.bNullUV ? nullptr : plane, c.nPitch, c.nWidth,
                               c.nHeight, c.nCropX, c.nCropY, c.nCropW, c.nCropH};
        EXPECT_EQ(c.sts, VppCheckPicture(&picture)) << c.pszName;
    }
    // A null descriptor is refused on its own, apart from null plane pointers inside one.
    EXPECT_EQ(MFX_ERR_NULL_PTR, VppCheckPicture(nullptr));
}

TEST(VppPicture, PicStructFromMediaSdkValues)
{
    // Only field order or single-field parity decides the result: unknown maps to progressive, and
    // frame doubling, field repetition and the paired-previous flag are ignored.
    static const struct {
        uint16_t nMfx;
        VPP_PICSTRUCT eVpp;
    } cases[] = {
        {MFX_PICSTRUCT_UNKNOWN, VPP_PICSTRUCT_PROGRESSIVE},
        {MFX_PICSTRUCT_PROGRESSIVE, VPP_PICSTRUCT_PROGRESSIVE},
        {MFX_PICSTRUCT_PROGRESSIVE | MFX_PICSTRUCT_FRAME_DOUBLING, VPP_PICSTRUCT_PROGRESSIVE},
        {MFX_PICSTRUCT_FIELD_TFF, VPP_PICSTRUCT_FRAME_TFF},
        {MFX_PICSTRUCT_FIELD_BFF, VPP_PICSTRUCT_FRAME_BFF},
        {MFX_PICSTRUCT_FIELD_TFF | MFX_PICSTRUCT_FIELD_REPEATED, VPP_PICSTRUCT_FRAME_TFF},
        {MFX_PICSTRUCT_FIELD_TOP, VPP_PICSTRUCT_FIELD_TOP},
        {MFX_PICSTRUCT_FIELD_BOTTOM, VPP_PICSTRUCT_FIELD_BOTTOM},
        {MFX_PICSTRUCT_FIELD_BOTTOM | MFX_PICSTRUCT_FIELD_PAIRED_PREV, VPP_PICSTRUCT_FIELD_BOTTOM},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.eVpp, VppPicStructFromMfx(c.nMfx)) << "0x" << std::hex << c.nMfx;
}

// Source pattern: luma = 16 * y + x, U = 100 + chroma row, V = 200 - chroma column.
void FillPattern(CNv12TestPicture &picture)
{
    // On 8x8 luma tops out at 16 * 7 + 7 = 119, so every luma byte is distinct and fits a byte.
    const VPP_PICTURE *p = picture.Get();
    for (int y = 0; y < p->nHeight; ++y)
        for (int x = 0; x < p->nWidth; ++x) {
            picture.Y(x, y) = static_cast<uint8_t>(16 * y + x);
            picture.U(x, y) = static_cast<uint8_t>(100 + y / 2);
            picture.V(x, y) = static_cast<uint8_t>(200 - x / 2);
        }
}

TEST(VppPicture, CropTakesTheRectangleToTheDestinationCropOrigin)
{
    CNv12TestPicture src(8, 8);
    FillPattern(src);
    // Destination 8x8 with its crop at (2, 2); the margin must stay untouched.
    CNv12TestPicture dst(8, 8, 2, 2, 6, 6);
    // The 4x4 rectangle at source (2, 4) lands at the destination crop origin (2, 2), so
    // destination (2, 2) reads source (2, 4), luma 66. Rows shift by 2 and columns not at all,
    // hence y + 2 below and plain x for V. It fills only part of the 6x6 crop, and the rest of the
    // crop stays 0xEE like the margin.
    ASSERT_EQ(MFX_ERR_NONE, VppCrop(src.Get(), 2, 4, 4, 4, dst.Get()));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool bInside = x >= 2 && x < 6 && y >= 2 && y < 6;
            EXPECT_EQ(bInside ? 16 * (y + 2) + x : 0xEE, dst.Y(x, y)) << x << "," << y;
            EXPECT_EQ(bInside ? 100 + (y + 2) / 2 : 0xEE, dst.U(x, y)) << x << "," << y;
            EXPECT_EQ(bInside ? 200 - x / 2 : 0xEE, dst.V(x, y)) << x << "," << y;
        }
}

TEST(VppPicture, CropRefusesRectanglesOutsideTheSourceAndLeavesTheDestination)
{
    // Each rectangle fails for one reason: negative origin, past an edge (6 + 4 = 10 > 8), odd x,
    // zero or odd width, or an int overflow of x + width. The last is an 8x8 rectangle the source
    // holds but the 6x6 destination crop cannot.
    static const struct {
        int nX, nY, nW, nH;
        mfxStatus sts;
    } cases[] = {
        {-2, 0, 4, 4, MFX_ERR_INVALID_VIDEO_PARAM},  {0, -2, 4, 4, MFX_ERR_INVALID_VIDEO_PARAM},
        {6, 0, 4, 4, MFX_ERR_INVALID_VIDEO_PARAM},   {0, 6, 4, 4, MFX_ERR_INVALID_VIDEO_PARAM},
        {1, 0, 4, 4, MFX_ERR_INVALID_VIDEO_PARAM},   {0, 0, 0, 4, MFX_ERR_INVALID_VIDEO_PARAM},
        {0, 0, 3, 4, MFX_ERR_INVALID_VIDEO_PARAM},   {2, 2, 0x7FFFFFFE, 2, MFX_ERR_INVALID_VIDEO_PARAM},
        {0, 0, 8, 8, MFX_ERR_INCOMPATIBLE_VIDEO_PARAM}, // destination crop only 6x6
    };
    CNv12TestPicture src(8, 8);
    FillPattern(src);
    CNv12TestPicture dst(8, 8, 2, 2, 6, 6);
    for (const auto &c : cases) {
        EXPECT_EQ(c.sts, VppCrop(src.Get(), c.nX, c.nY, c.nW, c.nH, dst.Get())) << c.nX << "," << c.nY;
        // After every refused call all 64 luma and 32 chroma bytes still hold 0xEE, so a refusal
        // writes nothing at all.
        EXPECT_EQ(std::vector<uint8_t>(64, 0xEE), dst.LumaBytes());
        EXPECT_EQ(std::vector<uint8_t>(32, 0xEE), dst.ChromaBytes());
    }
}

TEST(VppPicture, CopyDenoiseAndFillWorkOnTheCropRegionOnly)
{
    // Destination crop is 4x4 at (4, 2) in a 12-wide picture, against the 4x4 source crop at (2,
    // 2).
    CNv12TestPicture src(8, 8, 2, 2, 4, 4);
    FillPattern(src);
    CNv12TestPicture dst(12, 8, 4, 2, 4, 4, 4);
    ASSERT_EQ(MFX_ERR_NONE, VppCopy(src.Get(), dst.Get()));
    // Destination (4, 2) receives the source crop origin (2, 2), giving 34; (7, 5) receives its
    // last pixel (5, 5), giving 85.
    EXPECT_EQ(16 * 2 + 2, dst.Y(4, 2));
    EXPECT_EQ(16 * 5 + 5, dst.Y(7, 5));
    EXPECT_EQ(0xEE, dst.Y(3, 2));
    EXPECT_EQ(0xEE, dst.Y(8, 5));

    CNv12TestPicture denoised(8, 8, 2, 2, 4, 4);
    // Strength 100 is accepted and leaves this ramp pixel at its source value 52; strength 101 is
    // refused.
    ASSERT_EQ(MFX_ERR_NONE, VppDenoise(src.Get(), denoised.Get(), 100));
    EXPECT_EQ(16 * 3 + 4, denoised.Y(4, 3));
    EXPECT_EQ(MFX_ERR_INVALID_VIDEO_PARAM, VppDenoise(src.Get(), denoised.Get(), 101));

    CNv12TestPicture other(8, 8, 0, 0, 6, 4);
    // A 6x4 destination crop against the 4x4 source crop is refused, because copy needs equal crop
    // sizes and does not scale.
    EXPECT_EQ(MFX_ERR_INCOMPATIBLE_VIDEO_PARAM, VppCopy(src.Get(), other.Get()));

    // Crop 4x2 at (2, 4) with pitch 10. U 128 and V 129 differ, so swapped chroma bytes would
    // show.
    CNv12TestPicture filled(8, 8, 2, 4, 4, 2, 2);
    ASSERT_EQ(MFX_ERR_NONE, VppFill(filled.Get(), 37, 128, 129));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool bInside = x >= 2 && x < 6 && y >= 4 && y < 6;
            EXPECT_EQ(bInside ? 37 : 0xEE, filled.Y(x, y));
            EXPECT_EQ(bInside ? 128 : 0xEE, filled.U(x, y));
            EXPECT_EQ(bInside ? 129 : 0xEE, filled.V(x, y));
        }
    // Row padding stays untouched.
    EXPECT_EQ(0xEE, filled.LumaBytes()[4 * 10 + 8]);
}

TEST(VppPicture, FieldOfFrameSelectsRowsOfOneParity)
{
    CNv12TestPicture frame(8, 8, 0, 4, 8, 4);
    FillPattern(frame);
    VPP_PICTURE top, bottom;
    ASSERT_EQ(MFX_ERR_NONE, VppFieldOfFrame(frame.Get(), false, &top));
    ASSERT_EQ(MFX_ERR_NONE, VppFieldOfFrame(frame.Get(), true, &bottom));
    // The field view halves the frame: pitch doubles to 16 so each row skips one of the other
    // parity, height goes from 8 to 4, and crop rows 4 to 7 become field rows 2 to 3.
    EXPECT_EQ(16, top.nPitch);
    EXPECT_EQ(4, top.nHeight);
    EXPECT_EQ(2, top.nCropY);
    EXPECT_EQ(2, top.nCropH);
    // Field row 1 is frame row 2 (top) or 3 (bottom); field chroma row 1 is
    // frame chroma row 2 or 3.
    EXPECT_EQ(16 * 2 + 5, top.pY[top.nPitch + 5]);
    // The bottom view starts one frame row lower, so its row 1 is frame row 3: 16 * 3 + 5 = 53.
    EXPECT_EQ(16 * 3 + 5, bottom.pY[bottom.nPitch + 5]);
    // The first byte of an NV12 chroma row is U, 100 + chroma row, which gives 102 for the top
    // field and 103 for the bottom.
    EXPECT_EQ(100 + 2, top.pUV[top.nPitch]);
    EXPECT_EQ(100 + 3, bottom.pUV[bottom.nPitch]);

    CNv12TestPicture odd(8, 6);
    // Six rows are even but not a multiple of four, and they are refused; eight rows split into
    // two fields of 4.
    EXPECT_EQ(MFX_ERR_INVALID_VIDEO_PARAM, VppFieldOfFrame(odd.Get(), false, &top));
    EXPECT_EQ(MFX_ERR_NULL_PTR, VppFieldOfFrame(frame.Get(), false, nullptr));
}

} // namespace
