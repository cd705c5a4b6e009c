// Composition: background, placement, global alpha, overlap, clipping, refusals.
#include "tests/platform/vpp/nv12_test_picture.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Expected colour of one output pixel (luma, U, V).
struct tagColour {
    int nY, nU, nV;
    bool operator==(const tagColour &o) const { return nY == o.nY && nU == o.nU && nV == o.nV; }
};

// Lets ASSERT_EQ print both colours on a mismatch.
std::ostream &operator<<(std::ostream &os, const tagColour &c)
{
    return os << "(" << c.nY << "," << c.nU << "," << c.nV << ")";
}

// The background passed to every VppCompose call in this file.
const tagColour g_background = {37, 128, 128};

// A rectangle of the output with one expected colour; later ones win.
struct tagArea {
    int nX, nY, nW, nH;
    tagColour colour;
};

// One composition: streams drawn in table order and the areas expected afterwards, listed so a
// later area overrides an earlier one where they overlap.
struct tagComposeCase {
    const char *pszName;
    std::vector<VPP_COMPOSE_STREAM> vecStreams;
    std::vector<tagArea> vecAreas; // over the background
};

class VppComposeTest : public ::testing::Test
{
protected:
    // Red is 4x4 and blue 8x8, so drawing blue into a 4x4 rectangle needs scaling down and red
    // into 8x8 scaling up.
    VppComposeTest() : m_red(4, 4), m_blue(8, 8)
    {
        m_red.FillCrop(200, 100, 150);
        m_blue.FillCrop(50, 200, 119);
    }

    // Output 16x8 with its crop at (2, 2) of an 20x12 picture with row padding:
    // the margin shows every write outside the crop region.
    void Check(const tagComposeCase &c)
    {
        // 20x12 with a 16x8 crop at (2, 2) and 4 bytes of padding gives pitch 24; every byte
        // outside the crop must still hold the 0xEE fill.
        CNv12TestPicture out(20, 12, 2, 2, 16, 8, 4);
        ASSERT_EQ(MFX_ERR_NONE,
                  VppCompose(out.Get(), c.vecStreams.data(), static_cast<int>(c.vecStreams.size()), 37, 128, 128))
            << c.pszName;
        // x runs to 24 to cover the padding bytes too; chroma row y / 2 is checked for both luma
        // rows that share it, so chroma rows 0 and 5 count as margin.
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 24; ++x) {
                const bool bCrop = x >= 2 && x < 18 && y >= 2 && y < 10;
                if (!bCrop) {
                    ASSERT_EQ(0xEE, out.LumaBytes()[y * 24 + x]) << c.pszName << " at " << x << "," << y;
                    ASSERT_EQ(0xEE, out.ChromaBytes()[y / 2 * 24 + x]) << c.pszName << " at " << x << "," << y;
                    continue;
                }
                // Start from the background and let each area containing the crop-relative point
                // (x - 2, y - 2) override it, the last match winning.
                tagColour want = g_background;
                for (const tagArea &a : c.vecAreas)
                    if (x - 2 >= a.nX && x - 2 < a.nX + a.nW && y - 2 >= a.nY && y - 2 < a.nY + a.nH)
                        want = a.colour;
                const tagColour got = {out.Y(x, y), out.U(x, y), out.V(x, y)};
                ASSERT_EQ(want, got) << c.pszName << " at " << x - 2 << "," << y - 2;
            }
    }

    CNv12TestPicture m_red;  // 4x4 of (200, 100, 150)
    CNv12TestPicture m_blue; // 8x8 of (50, 200, 119)
};

TEST_F(VppComposeTest, PlacesBlendsAndClipsStreams)
{
    const VPP_PICTURE *red = m_red.Get();
    const VPP_PICTURE *blue = m_blue.Get();
    // (200 * 128 + 37 * 127 + 127) / 255 = 119, and so on.
    const tagColour redOverBack = {119, 114, 139};
    // Blue at alpha 128 over opaque red: (50 * 128 + 200 * 127 + 127) / 255 = 125 for luma,
    // likewise 150 for U and 134 for V.
    const tagColour blueOverRed = {125, 150, 134};
    // In "half over opaque" blue over background gives (44, 164, 123) where it leaves red; "odd
    // rectangle rounded" expects 3,3,5,5 to land on 2,2,4,4; clipped cases draw only the part
    // inside the 16x8 crop, and rectangles at INT_MAX - 1, at INT_MIN or of zero width must draw
    // nothing yet still succeed.
    const tagComposeCase cases[] = {
        {"background only", {}, {}},
        {"opaque", {{red, 2, 2, 4, 4, 255}}, {{2, 2, 4, 4, {200, 100, 150}}}},
        {"transparent", {{red, 2, 2, 4, 4, 0}}, {}},
        {"half", {{red, 2, 2, 4, 4, 128}}, {{2, 2, 4, 4, redOverBack}}},
        {"scaled up", {{red, 8, 0, 8, 8, 255}}, {{8, 0, 8, 8, {200, 100, 150}}}},
        {"scaled down", {{blue, 0, 4, 4, 4, 255}}, {{0, 4, 4, 4, {50, 200, 119}}}},
        {"later over earlier",
         {{red, 2, 2, 4, 4, 255}, {blue, 4, 4, 4, 4, 255}},
         {{2, 2, 4, 4, {200, 100, 150}}, {4, 4, 4, 4, {50, 200, 119}}}},
        {"half over opaque",
         {{red, 2, 2, 4, 4, 255}, {blue, 4, 4, 4, 4, 128}},
         {{2, 2, 4, 4, {200, 100, 150}}, {4, 4, 4, 4, {44, 164, 123}}, {4, 4, 2, 2, blueOverRed}}},
        {"earlier over later hidden", {{blue, 0, 0, 16, 8, 255}, {red, 0, 0, 16, 8, 255}}, {{0, 0, 16, 8, {200, 100, 150}}}},
        {"absent stream", {{nullptr, 0, 0, 16, 8, 255}, {red, 12, 4, 4, 4, 255}}, {{12, 4, 4, 4, {200, 100, 150}}}},
        {"odd rectangle rounded", {{red, 3, 3, 5, 5, 255}}, {{2, 2, 4, 4, {200, 100, 150}}}},
        {"clipped right and bottom", {{red, 14, 6, 4, 4, 255}}, {{14, 6, 2, 2, {200, 100, 150}}}},
        {"clipped left and top", {{red, -2, -2, 4, 4, 128}}, {{0, 0, 2, 2, redOverBack}}},
        {"larger than output", {{red, -8, -8, 32, 24, 255}}, {{0, 0, 16, 8, {200, 100, 150}}}},
        {"wholly outside", {{red, 16, 0, 4, 4, 255}, {red, 0, -4, 4, 4, 255}, {red, INT_MAX - 1, 0, 4, 4, 255}}, {}},
        {"far-off rectangle", {{red, INT_MIN, INT_MIN, 8, 8, 255}, {red, 0, 0, 0, 8, 255}}, {}},
    };
    // A failed ASSERT returns only from Check, so the remaining cases still run.
    for (const tagComposeCase &c : cases)
        Check(c);
}

TEST_F(VppComposeTest, PreviewLayoutSingleChannelView)
{
    // Single-channel view: one stream covers the picture opaquely, the other
    // seven keep their grid places at alpha 0.
    std::vector<VPP_COMPOSE_STREAM> vecStreams(8, VPP_COMPOSE_STREAM{m_blue.Get(), 0, 0, 4, 4, 0});
    // Streams sit at x = 0, 2, ..., 14, each at alpha 0 so they change nothing.
    for (int i = 0; i < 8; ++i)
        vecStreams[i].nDstX = 2 * i;
    // Stream 3 covers the whole 16x8 crop opaquely; streams 4 to 7 come after it but at alpha 0
    // leave it red.
    vecStreams[3] = {m_red.Get(), 0, 0, 16, 8, 255};
    Check({"single view", vecStreams, {{0, 0, 16, 8, {200, 100, 150}}}});
}

TEST_F(VppComposeTest, RefusesBadTablesBeforeWriting)
{
    std::vector<VPP_COMPOSE_STREAM> vecNine(9, VPP_COMPOSE_STREAM{m_red.Get(), 0, 0, 4, 4, 255});
    // A copy of red whose crop width of 6 runs past its 4-pixel width.
    VPP_PICTURE broken = *m_red.Get();
    broken.nCropW = 6;
    const struct {
        const char *pszName;
        std::vector<VPP_COMPOSE_STREAM> vecStreams;
        int nCount;
        mfxStatus sts;
    } cases[] = {
        {"nine streams", vecNine, 9, MFX_ERR_INVALID_VIDEO_PARAM},
        {"negative count", vecNine, -1, MFX_ERR_INVALID_VIDEO_PARAM},
        {"alpha above 255", {{m_red.Get(), 0, 0, 4, 4, 255}, {m_red.Get(), 0, 0, 4, 4, 256}}, 2,
         MFX_ERR_INVALID_VIDEO_PARAM},
        {"negative alpha", {{m_red.Get(), 0, 0, 4, 4, -1}}, 1, MFX_ERR_INVALID_VIDEO_PARAM},
        {"invalid stream picture", {{m_red.Get(), 0, 0, 4, 4, 255}, {&broken, 4, 0, 4, 4, 255}}, 2,
         MFX_ERR_INVALID_VIDEO_PARAM},
        {"huge rectangle", {{m_red.Get(), -20000, -20000, 40000, 40000, 255}}, 1, MFX_ERR_INVALID_VIDEO_PARAM},
    };
    // Every refusal must leave all 128 luma bytes of the 16x8 output at the 0xEE fill, so the
    // checks have to finish before any drawing.
    for (const auto &c : cases) {
        CNv12TestPicture out(16, 8);
        EXPECT_EQ(c.sts, VppCompose(out.Get(), c.vecStreams.data(), c.nCount, 37, 128, 128)) << c.pszName;
        EXPECT_EQ(std::vector<uint8_t>(128, 0xEE), out.LumaBytes()) << c.pszName;
    }
    CNv12TestPicture out(16, 8);
    // A null table is refused only when it claims entries; with count 0 the call succeeds and
    // paints the background, seen at the last pixel (15, 7).
    EXPECT_EQ(MFX_ERR_NULL_PTR, VppCompose(out.Get(), nullptr, 1, 37, 128, 128));
    EXPECT_EQ(MFX_ERR_NONE, VppCompose(out.Get(), nullptr, 0, 37, 128, 128));
    EXPECT_EQ(37, out.Y(15, 7));
}

TEST_F(VppComposeTest, PreviewGridOfEightStreams)
{
    // The preview's grid: eight 1920x1080 and 1280x720 pictures in 360x200
    // cells of a 1280x720 picture; the centre cell stays background.
    static const int cells[8][2] = {{80, 50},   {460, 50},  {840, 50},  {80, 260},
                                    {840, 260}, {80, 470},  {460, 470}, {840, 470}};
    std::vector<CNv12TestPicture> vecInputs;
    vecInputs.reserve(8);
    for (int i = 0; i < 8; ++i) {
        // Even indices are 1920x1080 and odd ones 1280x720, each filled with luma 20 + 25 * i and
        // U 60 + i, so every cell's colour is distinct.
        vecInputs.emplace_back(i % 2 ? 1280 : 1920, i % 2 ? 720 : 1080);
        vecInputs.back().FillCrop(static_cast<uint8_t>(20 + 25 * i), static_cast<uint8_t>(60 + i), 128);
    }
    std::vector<VPP_COMPOSE_STREAM> vecStreams;
    for (int i = 0; i < 8; ++i)
        vecStreams.push_back({vecInputs[i].Get(), cells[i][0], cells[i][1], 360, 200, 255});
    CNv12TestPicture out(1280, 720);
    ASSERT_EQ(MFX_ERR_NONE, VppCompose(out.Get(), vecStreams.data(), 8, 37, 128, 128));
    for (int i = 0; i < 8; ++i) {
        const int x = cells[i][0], y = cells[i][1];
        // Each cell's top-left, bottom-right and centre pixels must hold its stream's colour.
        for (const auto &pt : {std::pair<int, int>{x, y}, {x + 359, y + 199}, {x + 180, y + 100}}) {
            EXPECT_EQ(20 + 25 * i, out.Y(pt.first, pt.second)) << i;
            EXPECT_EQ(60 + i, out.U(pt.first, pt.second)) << i;
        }
        // One pixel left of, right of and below each cell stays background, so no stream draws
        // past its rectangle.
        EXPECT_EQ(37, out.Y(x - 1, y)) << i;
        EXPECT_EQ(37, out.Y(x + 360, y + 199)) << i;
        EXPECT_EQ(37, out.Y(x, y + 200)) << i;
    }
    // (640, 360) lies in the centre cell at (460, 260), which no stream covers.
    EXPECT_EQ(37, out.Y(640, 360));
    EXPECT_EQ(128, out.U(640, 360));
}

TEST_F(VppComposeTest, ATileFourTimesSmallerAveragesTheBlocksItCovers)
{
    // Left half: one-pixel stripes; right half flat; a bottom band of other
    // chroma. Cropped at (8, 4) so the crop origin is honoured.
    CNv12TestPicture src(1456, 808, 8, 4, 1440, 800);
    src.FillCrop(200, 128, 128);
    for (int y = 4; y < 804; ++y) {
        // x & 1 alternates 16 and 235 over crop columns 0 to 719, which map to output columns 80
        // to 259.
        for (int x = 8; x < 728; ++x)
            src.Y(x, y) = (x & 1) ? 235 : 16;
        for (int x = 8; x < 1448; x += 2) {
            // U drops to 40 from plane row 644, crop row 640, which maps to output row 50 + 160 =
            // 210.
            src.U(x, y) = y >= 644 ? 40 : 128;
            // V alternates 16 and 240 from one chroma sample to the next, which averages to 128.
            src.V(x, y) = ((x / 2) & 1) ? 240 : 16;
        }
    }
    CNv12TestPicture out(1280, 720);
    const VPP_COMPOSE_STREAM stream = {src.Get(), 80, 50, 360, 200, 255};
    ASSERT_EQ(MFX_ERR_NONE, VppCompose(out.Get(), &stream, 1, 37, 128, 128));
    for (int y = 50; y < 250; y += 3) {
        for (int x = 80; x < 440; x += 2) {
            // (8 * 16 + 8 * 235 + 8) / 16 on the stripes; 128 on the V stripes.
            ASSERT_EQ(x < 260 ? 126 : 200, out.Y(x, y)) << x << "," << y;
            ASSERT_EQ(y >= 210 ? 40 : 128, out.U(x, y)) << x << "," << y;
            ASSERT_EQ(128, out.V(x, y)) << x << "," << y;
        }
    }
    // Pixels just left of, right of and below the tile stay background.
    EXPECT_EQ(37, out.Y(79, 50));
    EXPECT_EQ(37, out.Y(440, 249));
    EXPECT_EQ(37, out.Y(80, 250));
}

} // namespace
