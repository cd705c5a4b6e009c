// Composition of up to eight streams onto one picture.
#include "platform/mfx/vpp/vpp_internal.h"

#include <algorithm>
#include <cstring>

namespace {

// One stream's destination after rounding and clipping.
typedef struct tagComposeRect {
    int nX, nY, nW, nH;    // the whole destination rectangle (even values)
    int nX0, nY0, nX1, nY1; // its visible part in output crop coordinates
} COMPOSE_RECT;

// false when nothing of the stream would be drawn.
bool VisibleRect(const VPP_COMPOSE_STREAM &stream, const VPP_PICTURE &dst, COMPOSE_RECT *pRect)
{
    if (!stream.pPicture || stream.nGlobalAlpha == 0)
        return false;
    COMPOSE_RECT r;
    r.nX = stream.nDstX & ~1;
    r.nY = stream.nDstY & ~1;
    r.nW = stream.nDstW & ~1;
    r.nH = stream.nDstH & ~1;
    if (r.nW <= 0 || r.nH <= 0)
        return false;
    r.nX0 = std::max(r.nX, 0);
    r.nY0 = std::max(r.nY, 0);
    // 64-bit sums: a far-off rectangle must not wrap into the picture.
    r.nX1 = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(r.nX) + r.nW, dst.nCropW));
    r.nY1 = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(r.nY) + r.nH, dst.nCropH));
    if (r.nX0 >= r.nX1 || r.nY0 >= r.nY1)
        return false;
    *pRect = r;
    return true;
}

// out = (src * a + below * (255 - a) + 127) / 255 over nBytes bytes.
void BlendRow(const uint8_t *pSrc, uint8_t *pDst, int nBytes, unsigned nAlpha)
{
    const unsigned nInverse = 255 - nAlpha;
    for (int x = 0; x < nBytes; ++x) {
        const unsigned t = pSrc[x] * nAlpha + pDst[x] * nInverse + 128;
        pDst[x] = static_cast<uint8_t>((t + (t >> 8)) >> 8);
    }
}

// Copies (opaque) or blends nRows rows of nBytes bytes.
void DrawRows(const uint8_t *pSrc, int nSrcPitch, uint8_t *pDst, int nDstPitch, int nRows, int nBytes, unsigned nAlpha)
{
    for (int y = 0; y < nRows; ++y, pSrc += nSrcPitch, pDst += nDstPitch) {
        if (nAlpha == 255)
            std::memcpy(pDst, pSrc, nBytes);
        else
            BlendRow(pSrc, pDst, nBytes, nAlpha);
    }
}

// Draws the visible part of a scaled tile: tile pixel (0, 0) lies on the
// rectangle's corner (nX, nY) of the output's crop region.
void DrawTile(const VPP_PICTURE &tile, const COMPOSE_RECT &r, const VPP_PICTURE &dst, unsigned nAlpha)
{
    const int nW = r.nX1 - r.nX0, nH = r.nY1 - r.nY0;
    const int nTileX = r.nX0 - r.nX, nTileY = r.nY0 - r.nY;
    const int nOutX = dst.nCropX + r.nX0, nOutY = dst.nCropY + r.nY0;
    DrawRows(VppLumaAt(&tile, nTileX, nTileY), tile.nPitch, VppLumaAt(&dst, nOutX, nOutY), dst.nPitch, nH, nW,
             nAlpha);
    DrawRows(VppChromaAt(&tile, nTileX, nTileY), tile.nPitch, VppChromaAt(&dst, nOutX, nOutY), dst.nPitch, nH / 2,
             nW, nAlpha);
}

// Scales a stream's picture into its tile (the scratch picture of the tile's
// size); when the average below already has the tile's size, the tile
// becomes that average. A tile at least twice smaller both ways (the preview
// grid shrinks 1080 lines to 200) is first averaged down by the whole
// factor: the bilinear step that follows is then a mild one, and the tile
// costs a single read of the picture instead of a wide filter.
mfxStatus ScaleTile(const VPP_PICTURE &src, VPP_PICTURE *pTile)
{
    const int nFactor = std::min({src.nCropW / pTile->nCropW, src.nCropH / pTile->nCropH, VPP_MAX_BOX_FACTOR});
    if (nFactor < 2)
        return VppScaleToScratch(&src, pTile, VPP_SCALE_BILINEAR);
    VPP_PICTURE shrunk;
    if (!VppScratchPicture(VPP_SCRATCH_SHRINK, (src.nCropW / nFactor) & ~1, (src.nCropH / nFactor) & ~1, &shrunk))
        return MFX_ERR_MEMORY_ALLOC;
    VppBoxShrink(&src, nFactor, &shrunk);
    if (shrunk.nCropW == pTile->nCropW && shrunk.nCropH == pTile->nCropH) {
        *pTile = shrunk;
        return MFX_ERR_NONE;
    }
    return VppScaleToScratch(&shrunk, pTile, VPP_SCALE_BILINEAR);
}

} // namespace

mfxStatus VppCompose(const VPP_PICTURE *pDst, const VPP_COMPOSE_STREAM *pStreams, int nStreams, uint8_t nBackY,
                     uint8_t nBackU, uint8_t nBackV)
{
    mfxStatus sts = VppCheckPicture(pDst);
    if (sts != MFX_ERR_NONE)
        return sts;
    if (nStreams < 0 || nStreams > VPP_MAX_COMPOSE_STREAMS)
        return MFX_ERR_INVALID_VIDEO_PARAM;
    if (nStreams > 0 && !pStreams)
        return MFX_ERR_NULL_PTR;
    // Check everything and size the scratch tile before the first write. Every
    // stream is scaled into the tile (the scaler may write past its rows) and
    // drawn from there.
    int nScratchW = 0, nScratchH = 0;
    for (int i = 0; i < nStreams; ++i) {
        const VPP_COMPOSE_STREAM &stream = pStreams[i];
        if (stream.nGlobalAlpha < 0 || stream.nGlobalAlpha > 255)
            return MFX_ERR_INVALID_VIDEO_PARAM;
        COMPOSE_RECT r;
        if (!VisibleRect(stream, *pDst, &r))
            continue;
        sts = VppCheckPicture(stream.pPicture);
        if (sts != MFX_ERR_NONE)
            return sts;
        if (r.nW > VPP_MAX_PICTURE_SIDE || r.nH > VPP_MAX_PICTURE_SIDE)
            return MFX_ERR_INVALID_VIDEO_PARAM;
        nScratchW = std::max(nScratchW, r.nW);
        nScratchH = std::max(nScratchH, r.nH);
    }
    VPP_PICTURE scratch = {};
    if (nScratchW > 0 && !VppScratchPicture(VPP_SCRATCH_COMPOSE, nScratchW, nScratchH, &scratch))
        return MFX_ERR_MEMORY_ALLOC;

    sts = VppFill(pDst, nBackY, nBackU, nBackV);
    for (int i = 0; i < nStreams && sts == MFX_ERR_NONE; ++i) {
        const VPP_COMPOSE_STREAM &stream = pStreams[i];
        COMPOSE_RECT r;
        if (!VisibleRect(stream, *pDst, &r))
            continue;
        const unsigned nAlpha = static_cast<unsigned>(stream.nGlobalAlpha);
        VPP_PICTURE tile = scratch;
        tile.nWidth = tile.nCropW = r.nW;
        tile.nHeight = tile.nCropH = r.nH;
        // Equal sizes need no scaler: the stream is drawn from its own planes.
        const VPP_PICTURE &src = *stream.pPicture;
        if (src.nCropW == r.nW && src.nCropH == r.nH) {
            tile = src;
            tile.pY = VppLumaAt(&src, src.nCropX, src.nCropY);
            tile.pUV = VppChromaAt(&src, src.nCropX, src.nCropY);
        } else {
            sts = ScaleTile(src, &tile);
        }
        if (sts == MFX_ERR_NONE)
            DrawTile(tile, r, *pDst, nAlpha);
    }
    return sts;
}
