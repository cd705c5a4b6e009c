/*
 * Converts each channel's logo PNG in passes: luma and alpha per pixel, then chroma per 2x2 block
 * from the averaged colours, then premultiplication by alpha, and last alpha inverted into
 * transparency. The loaders fill the global g_pOSDStation, one record per channel, and each load
 * frees its record first.
 */
#include "app/station_image.h"

#include "app/global.h"

#include <QDebug>
#include <QFile>
#include <QImage>

#include <new>

namespace {

// Single-precision rounding, then clamped to 0..255 and truncated.
BYTE ToByte(double dValue)
{
    // Narrows to float before clamping; values above 255 or below 0 clamp, others truncate, e.g.
    // 127.9 gives 127.
    const float fValue = static_cast<float>(dValue);
    if (fValue > 255.0f)
        return 255;
    if (fValue < 0.0f)
        return 0;
    return static_cast<BYTE>(fValue);
}

} // namespace

void FreeStationImage(STATION_DATA *pStation)
{
    pStation->width = 0;
    pStation->height = 0;
    delete[] pStation->YData;
    delete[] pStation->UVData;
    delete[] pStation->AData;
    pStation->YData = nullptr;
    pStation->UVData = nullptr;
    pStation->AData = nullptr;
}

bool InitStationImage(const QString &strFileName, STATION_DATA *pStation)
{
    // Frees first, so on every failure path the record is left empty rather than holding an older
    // logo.
    FreeStationImage(pStation);
    if (!QFile::exists(strFileName)) {
        qDebug() << "InitStationImage" << __LINE__ << strFileName << " file read failed!!!";
        return false;
    }

    // Pixels as bytes B, G, R, A in memory order, alpha not premultiplied.
    const QImage image = QImage(strFileName).convertToFormat(QImage::Format_ARGB32);
    // Rounds each side down to even so every 2x2 chroma block is whole; a 101x51 image gives
    // 100x50, and a one-pixel-wide or undecodable image gives 0 and no logo.
    const uint32_t w = static_cast<uint32_t>(image.width()) / 2 * 2;
    const uint32_t h = static_cast<uint32_t>(image.height()) / 2 * 2;
    if (0 == w || 0 == h)
        return false;

    pStation->YData = new (std::nothrow) BYTE[w * h];
    pStation->AData = new (std::nothrow) BYTE[w * h];
    pStation->UVData = new (std::nothrow) BYTE[w * h / 2];
    if (nullptr == pStation->YData || nullptr == pStation->AData || nullptr == pStation->UVData) {
        FreeStationImage(pStation);
        return false;
    }
    pStation->width = w;
    pStation->height = h;
    BYTE *pY = pStation->YData;
    BYTE *pA = pStation->AData;
    BYTE *pUV = pStation->UVData;

    for (uint32_t y = 0; y < h; ++y) {
        const BYTE *pLine = image.constScanLine(static_cast<int>(y));
        for (uint32_t x = 0; x < w; ++x) {
            const BYTE *pPixel = pLine + 4 * x;
            pY[y * w + x] = ToByte((0.587 * pPixel[1] + 0.299 * pPixel[2]) + 0.114 * pPixel[0]);
            pA[y * w + x] = pPixel[3];
        }
    }

    for (uint32_t y = 0; y < h; y += 2) {
        const BYTE *pTop = image.constScanLine(static_cast<int>(y));
        const BYTE *pBottom = image.constScanLine(static_cast<int>(y + 1));
        for (uint32_t x = 0; x < w; x += 2) {
            const BYTE *aBlock[4] = {pTop + 4 * x, pTop + 4 * (x + 1), pBottom + 4 * x, pBottom + 4 * (x + 1)};
            int nB = 0, nG = 0, nR = 0;
            for (const BYTE *pPixel : aBlock) {
                nB += pPixel[0];
                nG += pPixel[1];
                nR += pPixel[2];
            }
            // Block means are truncated by the shift; e.g. blue values 10, 11, 12, 13 sum to 46
            // and give 11.
            const int nBm = nB >> 2, nGm = nG >> 2, nRm = nR >> 2;
            // The pair of block (x/2, y/2) starts at byte x of chroma row y/2, U first, then V.
            BYTE *pUVPair = pUV + (y / 2) * w + x;
            pUVPair[0] = ToByte(-0.147 * nRm - 0.3313 * nGm + 0.5 * nBm + 128);
            pUVPair[1] = ToByte(0.5 * nRm - 0.4187 * nGm - 0.0813 * nBm + 128);
        }
    }

    // Premultiply by the pixel's opacity (chroma by its block's top-left pixel).
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t nA = pA[y * w + x];
            pY[y * w + x] = static_cast<BYTE>(pY[y * w + x] * nA / 255);
            // Chroma is scaled only by the block's top-left pixel; e.g. Y 200 at alpha 128 becomes
            // 200*128/255 = 100.
            if (0 == (x & 1) && 0 == (y & 1)) {
                BYTE *pUVPair = pUV + (y / 2) * w + x;
                pUVPair[0] = static_cast<BYTE>(pUVPair[0] * nA / 255);
                pUVPair[1] = static_cast<BYTE>(pUVPair[1] * nA / 255);
            }
        }
    }

    for (uint32_t i = 0; i < w * h; ++i)
        pA[i] = static_cast<BYTE>(255 - pA[i]);
    return true;
}

void LoadStationImages()
{
    // Files are numbered from 1, records from 0; a failed load leaves that record empty.
    for (int i = 1; i <= VIDEO_DEVICE_NUM; ++i)
        InitStationImage(QString("station/station%1.png").arg(i), &g_pOSDStation[i - 1]);
}

void FreeStationImages()
{
    for (STATION_DATA &station : g_pOSDStation)
        FreeStationImage(&station);
}
