/*
 * Edits NV12 pictures in place, where the luma plane and the interleaved chroma plane both have
 * rows exactly pw bytes long, and chroma row y / 2 serves luma rows y and y + 1. An erased or
 * blended area is first trimmed to the picture with even left, top, width and height, so no chroma
 * U, V pair is ever split. Erasing repeats the nearest row outside the rectangle into it, or
 * copies a block from beside it where no such row exists. Blending works row by row, taking 8
 * alpha bytes at a time so that fully clear or fully opaque runs skip the per-byte arithmetic.
 */
#include "encode/pipeline/frame_picture.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

bool ClipPictureRect(const PICTURE_RECT &rect, int pw, int ph, PICTURE_RECT *pClipped)
{
    if (pw <= 0 || ph <= 0 || rect.nWidth <= 0 || rect.nHeight <= 0) {
        return false;
    }
    // Negative offsets clamp to 0, then round down to even; for example nLeft 5 becomes 4 and
    // nLeft -3 becomes 0.
    long lLeft = std::max(0, rect.nLeft) & ~1L;
    long lTop = std::max(0, rect.nTop) & ~1L;
    // Computed in long so that nLeft + nWidth cannot overflow int.
    long lRight = std::min(static_cast<long>(rect.nLeft) + rect.nWidth, static_cast<long>(pw));
    long lBottom = std::min(static_cast<long>(rect.nTop) + rect.nHeight, static_cast<long>(ph));
    // The right edge rounds up to even but never past pw rounded down to even. For example, nLeft
    // 5, nWidth 10, pw 1920 gives a left of 4, a right of 16 and a width of 12; with pw 15 the
    // right edge stops at 14.
    lRight = std::min((lRight + 1) & ~1L, static_cast<long>(pw & ~1));
    lBottom = std::min((lBottom + 1) & ~1L, static_cast<long>(ph & ~1));
    // This holds when the rectangle lies wholly outside the picture, for example nLeft -10 with
    // nWidth 5, whose right edge of -4 falls at or before the left of 0.
    if (lRight <= lLeft || lBottom <= lTop) {
        return false;
    }
    pClipped->nLeft = static_cast<int>(lLeft);
    pClipped->nTop = static_cast<int>(lTop);
    pClipped->nWidth = static_cast<int>(lRight - lLeft);
    pClipped->nHeight = static_cast<int>(lBottom - lTop);
    return true;
}

namespace {

// Fills bytes [nLeft, nRight) of a row from the block beside them.
void FillRowFromSide(PBYTE pRow, int pw, int nLeft, int nRight)
{
    // Blocks of up to 8 bytes are copied. The span is even after clipping, so the block and its
    // source start stay even and the U, V order holds for chroma rows.
    const int nSpan = nRight - nLeft;
    const int nBlock = std::min(8, nSpan);
    int nSource;
    // The source block is taken right of the rectangle when it fits in the row, otherwise left of
    // it. It never overlaps the destination, so memcpy may be used.
    if (nRight + nBlock <= pw) {
        nSource = nRight;
    } else if (nLeft - nBlock >= 0) {
        nSource = nLeft - nBlock;
    } else {
        return; // the rectangle spans the whole row: nothing beside it
    }
    // The same source block is repeated across the span; for example L 100, R 120 copies bytes
    // 120..127 as 8, 8 and then 4 bytes.
    for (int j = nLeft; j < nRight; j += nBlock) {
        std::memcpy(pRow + j, pRow + nSource, static_cast<size_t>(std::min(nBlock, nRight - j)));
    }
}

} // namespace

void EraseArea(PBYTE pY, PBYTE pUV, int pw, int ph, const PICTURE_RECT &rectIn)
{
    PICTURE_RECT rect;
    if (!pY || !pUV || !ClipPictureRect(rectIn, pw, ph, &rect)) {
        return;
    }
    // T and B are inclusive rows. For T 10 and height 20, B is 29 and mid is 19, so rows 10..18
    // are filled from above and rows 19..29 from below.
    const int T = rect.nTop;
    const int B = rect.nTop + rect.nHeight - 1;
    const int mid = T + (B - T) / 2;
    const int L = rect.nLeft;
    const int R = rect.nLeft + rect.nWidth;
    const size_t n = static_cast<size_t>(rect.nWidth);
    for (int y = T; y < mid; ++y) {
        // Row 0 has no row above, and rows 0 and 1 share chroma row 0, which has no chroma row
        // above either, so both take side pixels.
        if (y < 2) {
            FillRowFromSide(pY + static_cast<size_t>(y) * pw, pw, L, R);
            FillRowFromSide(pUV, pw, L, R);
        } else {
            // Row y - 1 was already filled in the previous step, so row T - 1 spreads down through
            // the whole upper half.
            std::memcpy(pY + static_cast<size_t>(y) * pw + L, pY + static_cast<size_t>(y - 1) * pw + L, n);
            // Each chroma row is copied once per luma pair, on the even row; for example y 10
            // copies chroma row 4 into row 5.
            if ((y & 1) == 0) {
                std::memcpy(pUV + static_cast<size_t>(y / 2) * pw + L, pUV + static_cast<size_t>(y / 2 - 1) * pw + L, n);
            }
        }
    }
    for (int y = B; y >= mid; --y) {
        if (y >= ph - 1) {
            FillRowFromSide(pY + static_cast<size_t>(y) * pw, pw, L, R);
            FillRowFromSide(pUV + static_cast<size_t>(y / 2) * pw, pw, L, R);
        } else {
            std::memcpy(pY + static_cast<size_t>(y) * pw + L, pY + static_cast<size_t>(y + 1) * pw + L, n);
            // This happens once per pair, on the odd row; for example y 29 copies chroma row 15
            // into row 14.
            if ((y & 1) == 1) {
                std::memcpy(pUV + static_cast<size_t>(y / 2) * pw + L, pUV + static_cast<size_t>(y / 2 + 1) * pw + L, n);
            }
        }
    }
}

namespace {

inline uint64_t Load8(const BYTE *p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline BYTE Blend(BYTE nPicture, BYTE nAlpha, BYTE nLogo)
{
    // The logo is premultiplied, so the picture is scaled by alpha and the logo is added. For
    // example, picture 200, alpha 128 and logo 50 give 25600 / 255 = 100, plus 50, which is 150.
    return static_cast<BYTE>(nPicture * nAlpha / 255 + nLogo);
}

// One row: nBytes picture bytes, with the alpha of byte n at pAlpha[n / nAlphaStep * nAlphaStep]
// (1 for luma; 2 for chroma, where a U, V pair shares the alpha of its even byte).
void BlendRow(PBYTE pDst, const BYTE *pLogo, const BYTE *pAlpha, int nBytes, int nAlphaStep)
{
    // An alpha of 0 takes the logo and 255 keeps the picture. A word of all 0 or all 255 makes
    // every even byte 0 or 255 too, so both fast paths also hold for chroma with step 2.
    const uint64_t nOpaque = 0, nClear = ~0ULL;
    int n = 0;
    for (; n + 8 <= nBytes; n += 8) {
        const uint64_t a = Load8(pAlpha + n);
        if (a == nClear) {
            continue;
        }
        if (a == nOpaque) {
            std::memcpy(pDst + n, pLogo + n, 8);
            continue;
        }
        for (int k = n; k < n + 8; ++k) {
            // With step 2, byte k 5 takes the alpha of byte 4, its U partner.
            pDst[k] = Blend(pDst[k], pAlpha[k - k % nAlphaStep], pLogo[k]);
        }
    }
    // This covers the last nBytes % 8 bytes, which do not fill a whole word.
    for (; n < nBytes; ++n) {
        pDst[n] = Blend(pDst[n], pAlpha[n - n % nAlphaStep], pLogo[n]);
    }
}

} // namespace

void BlendLogo(PBYTE pY, PBYTE pUV, int pw, int ph, const LOGO_PLANES &logo, int nLeft, int nTop)
{
    if (!pY || !pUV || !logo.pY || !logo.pUV || !logo.pAlpha || logo.nWidth <= 0 || logo.nHeight <= 0 || nLeft < 0 ||
        nTop < 0) {
        return;
    }
    // Rounding down to even keeps the logo's chroma pairs and rows aligned with the picture's; for
    // example (7, 5) becomes (6, 4).
    nLeft &= ~1;
    nTop &= ~1;
    // Columns are limited to what fits right of nLeft, then rounded down to even; for example a
    // logo width of 101 with 200 columns free gives 100.
    const int nCols = std::min(logo.nWidth, pw - nLeft) & ~1;
    const int nRows = std::min(logo.nHeight, ph - nTop);
    if (nCols <= 0 || nRows <= 0) {
        return;
    }
    const size_t wl = static_cast<size_t>(logo.nWidth);
    for (int r = 0; r < nRows; ++r) {
        // Logo rows advance by the full logo width wl, even when fewer columns are blended.
        BlendRow(pY + static_cast<size_t>(nTop + r) * pw + nLeft, logo.pY + r * wl, logo.pAlpha + r * wl, nCols, 1);
    }
    // Chroma row m / 2 of the logo uses the alpha of luma row m, its even row. With an odd nRows,
    // the last even row still gets its chroma row.
    for (int m = 0; m < nRows; m += 2) {
        BlendRow(pUV + static_cast<size_t>(nTop / 2 + m / 2) * pw + nLeft, logo.pUV + (m / 2) * wl,
                 logo.pAlpha + m * wl, nCols, 2);
    }
}

// Both planes use a row stride of w. The chroma loop copies rows 1, 3, ... of its h / 2 rows.
void CopyOddRows(PBYTE pDstY, PBYTE pDstUV, const BYTE *pSrcY, const BYTE *pSrcUV, int w, int h)
{
    for (int y = 1; y < h; y += 2) {
        std::memcpy(pDstY + static_cast<size_t>(y) * w, pSrcY + static_cast<size_t>(y) * w, static_cast<size_t>(w));
    }
    for (int y = 1; y < h / 2; y += 2) {
        std::memcpy(pDstUV + static_cast<size_t>(y) * w, pSrcUV + static_cast<size_t>(y) * w, static_cast<size_t>(w));
    }
}
