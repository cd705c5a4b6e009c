// Erasure, logo and field rows on small NV12 pictures, including rectangles
// from the settings that reach outside the picture.
#include "encode/pipeline/frame_picture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A w x h NV12 picture whose every byte says where it is.
struct CPicture {
    int w, h;
    std::vector<BYTE> y, uv;
    CPicture(int nW, int nH) : w(nW), h(nH), y(nW * nH), uv(nW * nH / 2)
    {
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                y[r * w + c] = static_cast<BYTE>(r * 16 + c);
        for (int r = 0; r < h / 2; ++r)
            for (int c = 0; c < w; ++c)
                uv[r * w + c] = static_cast<BYTE>(128 + r * 16 + c);
    }
    BYTE Y(int r, int c) const { return y[r * w + c]; }
    BYTE UV(int r, int c) const { return uv[r * w + c]; }
};

} // namespace

TEST(FramePicture, ClipRectangles)
{
    typedef struct {
        PICTURE_RECT in;
        bool bInside;
        PICTURE_RECT out;
    } ROW;
    const ROW rows[] = {
        {{2, 2, 4, 4}, true, {2, 2, 4, 4}},
        {{3, 3, 3, 3}, true, {2, 2, 4, 4}},          // odd edges widen to even ones
        {{0, 0, 65535, 65535}, true, {0, 0, 16, 8}}, // full picture, no underflow
        {{14, 6, 40, 40}, true, {14, 6, 2, 2}},
        {{16, 0, 4, 4}, false, {}},
        {{0, 0, 0, 4}, false, {}},
    };
    for (const ROW &row : rows) {
        PICTURE_RECT out = {};
        EXPECT_EQ(ClipPictureRect(row.in, 16, 8, &out), row.bInside);
        if (row.bInside) {
            EXPECT_EQ(out.nLeft, row.out.nLeft);
            EXPECT_EQ(out.nTop, row.out.nTop);
            EXPECT_EQ(out.nWidth, row.out.nWidth);
            EXPECT_EQ(out.nHeight, row.out.nHeight);
        }
    }
}

TEST(FramePicture, ErasureRepeatsNeighbourRows)
{
    CPicture pic(16, 12);
    const CPicture orig(16, 12);
    EraseArea(pic.y.data(), pic.uv.data(), 16, 12, PICTURE_RECT{4, 4, 4, 4}); // rows 4..7, columns 4..7
    for (int c = 4; c < 8; ++c) {
        // mid = 4 + 3 / 2: row 4 is the upper half, rows 5 to 7 the lower.
        EXPECT_EQ(pic.Y(4, c), orig.Y(3, c)); // upper half: the row above
        EXPECT_EQ(pic.Y(5, c), orig.Y(8, c)); // lower half: the row below
        EXPECT_EQ(pic.Y(6, c), orig.Y(8, c));
        EXPECT_EQ(pic.Y(7, c), orig.Y(8, c));
        EXPECT_EQ(pic.UV(2, c), orig.UV(4, c));
        EXPECT_EQ(pic.UV(3, c), orig.UV(4, c));
        EXPECT_EQ(pic.UV(1, c), orig.UV(1, c));
    }
    EXPECT_EQ(pic.Y(4, 3), orig.Y(4, 3)); // outside untouched
    EXPECT_EQ(pic.Y(4, 8), orig.Y(4, 8));
}

TEST(FramePicture, ErasureAtTheEdgesStaysInside)
{
    // Top rows from the right side, the right edge from the left side, and a
    // rectangle over the whole picture (nothing beside it) changes no byte
    // outside and reads nothing outside (the sanitizer build checks).
    CPicture top(16, 8);
    const CPicture orig(16, 8);
    EraseArea(top.y.data(), top.uv.data(), 16, 8, PICTURE_RECT{0, 0, 4, 6}); // rows 0 and 1: upper half
    EXPECT_EQ(top.Y(0, 0), orig.Y(0, 4));
    EXPECT_EQ(top.UV(0, 1), orig.UV(0, 5)); // chroma keeps its U, V order
    CPicture right(16, 8);
    EraseArea(right.y.data(), right.uv.data(), 16, 8, PICTURE_RECT{12, 6, 4, 2});
    EXPECT_EQ(right.Y(7, 12), orig.Y(7, 8)); // the last row takes the block left of it
    EXPECT_EQ(right.Y(7, 15), orig.Y(7, 11));
    EXPECT_EQ(right.Y(6, 12), orig.Y(7, 8)); // the row below, already filled
    CPicture whole(16, 8);
    EraseArea(whole.y.data(), whole.uv.data(), 16, 8, PICTURE_RECT{0, 0, 65535, 65535});
    EXPECT_EQ(whole.Y(7, 0), orig.Y(7, 0));
    CPicture odd(16, 8);
    EraseArea(odd.y.data(), odd.uv.data(), 16, 8, PICTURE_RECT{5, 2, 3, 4}); // widened to columns 4..7
    EXPECT_EQ(odd.Y(2, 4), orig.Y(1, 4));
    EXPECT_EQ(odd.UV(1, 4), orig.UV(3, 4)); // chroma row 1 is written again by row 3
    EXPECT_EQ(odd.Y(5, 7), orig.Y(6, 7));
    EXPECT_EQ(odd.Y(5, 8), orig.Y(5, 8));
}

TEST(FramePicture, LogoBlocks)
{
    // 16 x 4 logo: columns 0..7 transparent, 8..15 opaque; row 2 blended 50 %.
    const int wl = 16, hl = 4;
    std::vector<BYTE> ly(wl * hl, 40), luv(wl * hl / 2, 60), la(wl * hl, 255);
    for (int r = 0; r < hl; ++r)
        for (int c = 8; c < 16; ++c)
            la[r * wl + c] = 0;
    for (int c = 0; c < 8; ++c)
        la[2 * wl + c] = 128;
    CPicture pic(32, 8);
    const CPicture orig(32, 8);
    BlendLogo(pic.y.data(), pic.uv.data(), 32, 8, LOGO_PLANES{ly.data(), luv.data(), la.data(), wl, hl}, 4, 2);
    EXPECT_EQ(pic.Y(2, 4), orig.Y(2, 4));  // transparent block untouched
    EXPECT_EQ(pic.Y(2, 12), 40);           // opaque block copied
    EXPECT_EQ(pic.Y(4, 5), static_cast<BYTE>(orig.Y(4, 5) * 128 / 255 + 40));
    EXPECT_EQ(pic.UV(1, 12), 60);
    EXPECT_EQ(pic.UV(1, 4), orig.UV(1, 4));
    EXPECT_EQ(pic.Y(1, 12), orig.Y(1, 12)); // above the logo
    // A logo placed past the right and bottom edges is cut, not written beyond.
    CPicture edge(32, 8);
    BlendLogo(edge.y.data(), edge.uv.data(), 32, 8, LOGO_PLANES{ly.data(), luv.data(), la.data(), wl, hl}, 20, 6);
    EXPECT_EQ(edge.Y(6, 31), 40);
    EXPECT_EQ(edge.Y(7, 28), 40);
}

TEST(FramePicture, OddRowsCopied)
{
    CPicture dst(8, 8), src(8, 8);
    src.y.assign(64, 7);
    src.uv.assign(32, 9);
    CopyOddRows(dst.y.data(), dst.uv.data(), src.y.data(), src.uv.data(), 8, 8);
    const CPicture orig(8, 8);
    EXPECT_EQ(dst.Y(0, 0), orig.Y(0, 0));
    EXPECT_EQ(dst.Y(1, 0), 7);
    EXPECT_EQ(dst.Y(7, 7), 7);
    EXPECT_EQ(dst.UV(0, 0), orig.UV(0, 0));
    EXPECT_EQ(dst.UV(1, 0), 9);
    EXPECT_EQ(dst.UV(3, 0), 9);
}
