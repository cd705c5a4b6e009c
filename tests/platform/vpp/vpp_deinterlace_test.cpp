// Deinterlacing of synthetic pictures with known field rows.
#include "tests/platform/vpp/nv12_test_picture.h"

#include <gtest/gtest.h>

namespace {

// Each row (and chroma row) gets its own value from a table of rows.
void FillRows(CNv12TestPicture &picture, const std::vector<int> &vecLuma, const std::vector<int> &vecChroma)
{
    const VPP_PICTURE *p = picture.Get();
    for (int y = 0; y < p->nHeight; ++y)
        for (int x = 0; x < p->nWidth; ++x) {
            picture.Y(x, y) = static_cast<uint8_t>(vecLuma[y]);
            picture.U(x, y) = static_cast<uint8_t>(vecChroma[y / 2]);
            picture.V(x, y) = static_cast<uint8_t>(255 - vecChroma[y / 2]);
        }
}

void ExpectRows(CNv12TestPicture &picture, const std::vector<int> &vecLuma, const std::vector<int> &vecChroma,
                const char *pszCase)
{
    const VPP_PICTURE *p = picture.Get();
    for (int y = 0; y < p->nCropH; ++y)
        for (int x = 0; x < p->nCropW; ++x) {
            ASSERT_EQ(vecLuma[y], picture.Y(p->nCropX + x, p->nCropY + y)) << pszCase << " row " << y;
            ASSERT_EQ(vecChroma[y / 2], picture.U(p->nCropX + x, p->nCropY + y)) << pszCase << " row " << y;
            ASSERT_EQ(255 - vecChroma[y / 2], picture.V(p->nCropX + x, p->nCropY + y)) << pszCase << " row " << y;
        }
}

struct tagFrameCase {
    const char *pszName;
    VPP_PICSTRUCT eStruct;
    std::vector<int> vecSrcLuma, vecSrcChroma; // 8 rows, 4 chroma rows
    std::vector<int> vecDstLuma, vecDstChroma;
};

TEST(VppDeinterlace, FrameKeepsTheEarlierFieldAndStillDetail)
{
    // Fields of two different instants (top rows 100, bottom rows 200, as when
    // a re-paired frame holds one field each of two captures): the output shows
    // the earlier field only, without combing. A still vertical ramp keeps its
    // full detail.
    static const std::vector<int> moving = {100, 200, 100, 200, 100, 200, 100, 200};
    static const std::vector<int> movingChroma = {60, 180, 60, 180};
    static const std::vector<int> ramp = {10, 20, 30, 40, 50, 60, 70, 80};
    static const std::vector<int> rampChroma = {40, 50, 60, 70};
    const tagFrameCase cases[] = {
        {"tff motion", VPP_PICSTRUCT_FRAME_TFF, moving, movingChroma, std::vector<int>(8, 100),
         std::vector<int>(4, 60)},
        {"bff motion", VPP_PICSTRUCT_FRAME_BFF, moving, movingChroma, std::vector<int>(8, 200),
         std::vector<int>(4, 180)},
        {"progressive copy", VPP_PICSTRUCT_PROGRESSIVE, moving, movingChroma, moving, movingChroma},
        // The last (TFF) or first (BFF) row has one kept neighbour only and
        // repeats it.
        {"tff still ramp", VPP_PICSTRUCT_FRAME_TFF, ramp, rampChroma, {10, 20, 30, 40, 50, 60, 70, 70},
         {40, 50, 60, 60}},
        {"bff still ramp", VPP_PICSTRUCT_FRAME_BFF, ramp, rampChroma, {20, 20, 30, 40, 50, 60, 70, 80},
         {50, 50, 60, 70}},
        // One bright line in the later field only (an object gone by then):
        // dropped; the same in the earlier field: kept.
        {"tff later-field line", VPP_PICSTRUCT_FRAME_TFF, {50, 50, 50, 250, 50, 50, 50, 50}, {90, 90, 90, 90},
         std::vector<int>(8, 50), std::vector<int>(4, 90)},
        {"bff earlier-field line", VPP_PICSTRUCT_FRAME_BFF, {50, 50, 50, 250, 50, 50, 50, 50}, {90, 90, 90, 90},
         {50, 50, 50, 250, 50, 50, 50, 50}, {90, 90, 90, 90}},
    };
    for (const tagFrameCase &c : cases) {
        CNv12TestPicture src(8, 8);
        FillRows(src, c.vecSrcLuma, c.vecSrcChroma);
        CNv12TestPicture dst(12, 12, 2, 2, 8, 8, 4);
        ASSERT_EQ(MFX_ERR_NONE, VppDeinterlace(src.Get(), c.eStruct, dst.Get())) << c.pszName;
        ExpectRows(dst, c.vecDstLuma, c.vecDstChroma, c.pszName);
        EXPECT_EQ(0xEE, dst.Y(1, 2)) << c.pszName;
        EXPECT_EQ(0xEE, dst.Y(10, 9)) << c.pszName;
        EXPECT_EQ(0xEE, dst.Y(5, 10)) << c.pszName;
    }
}

TEST(VppDeinterlace, SingleFieldIsInterpolatedOntoItsParity)
{
    CNv12TestPicture field(8, 4);
    FillRows(field, {10, 30, 50, 70}, {20, 60});
    CNv12TestPicture top(8, 8), bottom(8, 8);
    ASSERT_EQ(MFX_ERR_NONE, VppDeinterlace(field.Get(), VPP_PICSTRUCT_FIELD_TOP, top.Get()));
    ASSERT_EQ(MFX_ERR_NONE, VppDeinterlace(field.Get(), VPP_PICSTRUCT_FIELD_BOTTOM, bottom.Get()));
    ExpectRows(top, {10, 20, 30, 40, 50, 60, 70, 70}, {20, 40, 60, 60}, "top");
    ExpectRows(bottom, {10, 10, 20, 30, 40, 50, 60, 70}, {20, 20, 40, 60}, "bottom");
}

TEST(VppDeinterlace, FieldViewOfAFrameDeinterlacesLikeASingleField)
{
    // The bottom field of a frame, seen through a field view, gives the same
    // picture as the frame would without its top field.
    CNv12TestPicture frame(8, 8);
    FillRows(frame, {0, 10, 0, 30, 0, 50, 0, 70}, {0, 20, 0, 60});
    VPP_PICTURE bottomField;
    ASSERT_EQ(MFX_ERR_NONE, VppFieldOfFrame(frame.Get(), true, &bottomField));
    CNv12TestPicture out(8, 8);
    ASSERT_EQ(MFX_ERR_NONE, VppDeinterlace(&bottomField, VPP_PICSTRUCT_FIELD_BOTTOM, out.Get()));
    ExpectRows(out, {10, 10, 20, 30, 40, 50, 60, 70}, {20, 20, 40, 60}, "bottom view");
}

TEST(VppDeinterlace, RefusesMismatchedSizesAndUnknownStructures)
{
    CNv12TestPicture src(8, 8, 0, 0, 0, 0, 0, 7);
    CNv12TestPicture same(8, 8), smaller(8, 4), taller(8, 16);
    EXPECT_EQ(MFX_ERR_INCOMPATIBLE_VIDEO_PARAM, VppDeinterlace(src.Get(), VPP_PICSTRUCT_FRAME_TFF, smaller.Get()));
    EXPECT_EQ(MFX_ERR_INCOMPATIBLE_VIDEO_PARAM, VppDeinterlace(src.Get(), VPP_PICSTRUCT_FIELD_TOP, same.Get()));
    EXPECT_EQ(MFX_ERR_INCOMPATIBLE_VIDEO_PARAM, VppDeinterlace(src.Get(), VPP_PICSTRUCT_PROGRESSIVE, taller.Get()));
    EXPECT_EQ(MFX_ERR_UNSUPPORTED, VppDeinterlace(src.Get(), static_cast<VPP_PICSTRUCT>(9), same.Get()));
    EXPECT_EQ(MFX_ERR_NULL_PTR, VppDeinterlace(nullptr, VPP_PICSTRUCT_FRAME_TFF, same.Get()));
    for (CNv12TestPicture *p : {&same, &smaller}) {
        EXPECT_EQ(std::vector<uint8_t>(p->LumaBytes().size(), 0xEE), p->LumaBytes());
        EXPECT_EQ(std::vector<uint8_t>(p->ChromaBytes().size(), 0xEE), p->ChromaBytes());
    }
    EXPECT_EQ(MFX_ERR_NONE, VppDeinterlace(src.Get(), VPP_PICSTRUCT_FIELD_TOP, taller.Get()));
}

TEST(VppDeinterlace, DeinterlaceAndScaleInOneCall)
{
    // A 1080-line interlaced frame of two instants to 720 lines: a flat picture
    // of the earlier field.
    CNv12TestPicture src(1920, 1080);
    std::vector<int> vecLuma(1080), vecChroma(540);
    for (int y = 0; y < 1080; ++y)
        vecLuma[y] = (y & 1) ? 180 : 60;
    for (int y = 0; y < 540; ++y)
        vecChroma[y] = (y & 1) ? 200 : 100;
    FillRows(src, vecLuma, vecChroma);
    CNv12TestPicture dst(1280, 720);
    ASSERT_EQ(MFX_ERR_NONE, VppDeinterlaceScale(src.Get(), VPP_PICSTRUCT_FRAME_BFF, dst.Get(), VPP_SCALE_BILINEAR));
    ExpectRows(dst, std::vector<int>(720, 180), std::vector<int>(360, 200), "bff 1080 to 720");
}

} // namespace
