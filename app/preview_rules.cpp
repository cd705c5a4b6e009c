/*
 * Lays out the preview composition and handles its pictures. It places the eight input streams on
 * the composed picture, either as the grid tiles of g_VecStreamRect or with one stream filling the
 * preview. It sizes the frame descriptions for the two accepted input formats and rescales erasure
 * values when the format changes. It also copies NV12 pictures between buffers whose pitches may
 * differ.
 */
#include "app/preview_rules.h"

#include "app/stream_rect.h"

#include <cstring>

void SetCompositeLayout(mfxVPPCompInputStream *pStreams, bool bShowOneStream, int nCurSetIndex)
{
    // One value is applied to every stream: blending is off for all of them only when the last
    // stream is the current one.
    const mfxU16 nAlphaEnable = nCurSetIndex == VIDEO_DEVICE_NUM - 1 ? 0 : 1;
    for (int i = 0; i < VIDEO_DEVICE_NUM; ++i) {
        mfxVPPCompInputStream &stream = pStreams[i];
        if (!bShowOneStream) {
            const QRect &tile = g_VecStreamRect[i];
            stream.DstX = static_cast<mfxU32>(tile.left());
            stream.DstY = static_cast<mfxU32>(tile.top());
            // QRect's right() and bottom() are inclusive, hence the +1: a tile from 0 to 319 is
            // 320 wide.
            stream.DstW = static_cast<mfxU32>(tile.right() - tile.left() + 1);
            stream.DstH = static_cast<mfxU32>(tile.bottom() - tile.top() + 1);
            stream.GlobalAlpha = 255;
        } else if (i == nCurSetIndex) {
            stream.DstX = 0;
            stream.DstY = 0;
            stream.DstW = PREVIEW_WIDTH;
            stream.DstH = PREVIEW_HEIGHT;
            stream.GlobalAlpha = 255;
        } else {
            // The other streams keep their previous position and only have their alpha set to 0.
            stream.GlobalAlpha = 0;
        }
        stream.GlobalAlphaEnable = nAlphaEnable;
    }
}

bool GetPreviewPictureSize(int nFormat, mfxU16 *pnWidth, mfxU16 *pnHeight)
{
    // Only the two formats are known; for any other the outputs are left untouched.
    if (nFormat == INPUT_1080I_50_60) {
        *pnWidth = 1920;
        *pnHeight = 1080;
        return true;
    }
    if (nFormat == INPUT_720P_50_60) {
        *pnWidth = 1280;
        *pnHeight = 720;
        return true;
    }
    return false;
}

void SetPreviewFrameInfo(mfxFrameInfo *pInfo, mfxU16 nWidth, mfxU16 nHeight)
{
    std::memset(pInfo, 0, sizeof(*pInfo));
    pInfo->FourCC = MFX_FOURCC_NV12;
    pInfo->PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
    pInfo->FrameRateExtN = 25;
    pInfo->FrameRateExtD = 1;
    pInfo->CropW = nWidth;
    pInfo->CropH = nHeight;
    // Progressive pictures: multiples of 16 (a field structure would need 32).
    pInfo->Width = static_cast<mfxU16>((nWidth + 15) & ~15);
    pInfo->Height = static_cast<mfxU16>((nHeight + 15) & ~15);
}

uint32_t RescaleErasureValue(uint32_t nValue, int nOldFormat)
{
    // Values measured in a 1080-line picture are divided by 1.5 (300 becomes 200) and those of a
    // 720-line picture multiplied by it (200 becomes 300); any other format keeps the value.
    if (nOldFormat == INPUT_1080I_50_60)
        return static_cast<uint32_t>(static_cast<float>(nValue) / 1.5f);
    if (nOldFormat == INPUT_720P_50_60)
        return static_cast<uint32_t>(static_cast<float>(nValue) * 1.5f);
    return nValue;
}

void GetCopySize(const mfxFrameInfo &info, int *pnWidth, int *pnHeight)
{
    // The crop size is used only when both of its values are set; otherwise the padded Width and
    // Height are used.
    const bool bCrop = info.CropW != 0 && info.CropH != 0;
    *pnWidth = bCrop ? info.CropW : info.Width;
    *pnHeight = bCrop ? info.CropH : info.Height;
}

void CopyPlaneRows(uint8_t *pDst, size_t nDstPitch, const uint8_t *pSrc, size_t nSrcPitch, int nBytes, int nRows)
{
    if (nBytes <= 0 || nRows <= 0)
        return;
    const size_t nRow = static_cast<size_t>(nBytes);
    // When both pitches equal the row length the rows lie back to back, and one memcpy moves the
    // whole plane.
    if (nDstPitch == nRow && nSrcPitch == nRow) {
        std::memcpy(pDst, pSrc, nRow * static_cast<size_t>(nRows));
        return;
    }
    for (int r = 0; r < nRows; ++r, pDst += nDstPitch, pSrc += nSrcPitch)
        std::memcpy(pDst, pSrc, nRow);
}

void CopyNV12(uint8_t *pDstY, uint8_t *pDstUV, size_t nDstPitch, const uint8_t *pSrcY, const uint8_t *pSrcUV,
              size_t nSrcPitch, int nWidth, int nHeight)
{
    CopyPlaneRows(pDstY, nDstPitch, pSrcY, nSrcPitch, nWidth, nHeight);
    // The interleaved UV plane has the same byte width as Y and half its rows (1080 gives 540);
    // each side uses one pitch for both planes.
    CopyPlaneRows(pDstUV, nDstPitch, pSrcUV, nSrcPitch, nWidth, nHeight / 2);
}
