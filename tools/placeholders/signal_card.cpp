/*
 * Draws a dark text card with QPainter, and separately turns any image into NV12 bytes. The Y
 * plane is full resolution, one byte per pixel taken from its luma. After it comes one interleaved
 * U, V pair per 2x2 block, taken from the block's mean colour. The card and the conversion are
 * joined only by the caller.
 */
#include "signal_card.h"

#include <QColor>
#include <QFont>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

const QColor s_cardBackground(0x18, 0x18, 0x18);
const QColor s_cardText(0xff, 0xff, 0xff);

char ClampToByte(double dValue)
{
    // Rounds to the nearest integer and pins values to 0..255 before narrowing, so the chroma of
    // saturated colours cannot wrap; the unsigned char step keeps values above 127 as the same
    // byte when stored in a char.
    return static_cast<char>(static_cast<unsigned char>(std::lround(std::clamp(dValue, 0.0, 255.0))));
}

double Luma(QRgb rgb)
{
    return 0.299 * qRed(rgb) + 0.587 * qGreen(rgb) + 0.114 * qBlue(rgb);
}

} // namespace

QImage DrawSignalCard(const QString &strText, int nWidth, int nHeight)
{
    QImage image(nWidth, nHeight, QImage::Format_RGB32);
    image.fill(s_cardBackground);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font;
    // The text height is a tenth of the card height, for example 72 px on a 720-line card.
    font.setPixelSize(nHeight / 10);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(s_cardText);
    painter.drawText(image.rect(), Qt::AlignCenter, strText);
    painter.end();
    return image;
}

QByteArray ConvertToNV12(const QImage &image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const int nWidth = rgb.width();
    const int nHeight = rgb.height();
    // A Y plane of width*height bytes followed by a UV plane of half that size; 1280x720 gives
    // 921600 + 460800 = 1382400 bytes, zero-filled to start.
    QByteArray nv12(nWidth * nHeight * 3 / 2, '\0');
    char *pY = nv12.data();
    char *pUV = pY + nWidth * nHeight;

    for (int y = 0; y < nHeight; ++y) {
        const QRgb *pLine = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < nWidth; ++x)
            pY[y * nWidth + x] = ClampToByte(Luma(pLine[x]));
    }

    // U and V from the mean colour of each 2x2 block; the inverse of the
    // display's R = Y + 1.13983 V, B = Y + 2.03211 U.
    for (int y = 0; y + 1 < nHeight; y += 2) {
        const QRgb *pTop = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        const QRgb *pBottom = reinterpret_cast<const QRgb *>(rgb.constScanLine(y + 1));
        // The loop bounds pair up rows and columns, so a trailing odd row or column is skipped and
        // its chroma bytes keep the zero fill.
        for (int x = 0; x + 1 < nWidth; x += 2) {
            const QRgb aBlock[4] = {pTop[x], pTop[x + 1], pBottom[x], pBottom[x + 1]};
            double dR = 0, dG = 0, dB = 0;
            for (QRgb px : aBlock) {
                dR += qRed(px);
                dG += qGreen(px);
                dB += qBlue(px);
            }
            dR /= 4;
            dG /= 4;
            dB /= 4;
            const double dY = 0.299 * dR + 0.587 * dG + 0.114 * dB;
            // Each UV row, for block row y/2, is width bytes long and x is even, so U lands at x
            // and V at x+1; for the grey 0x18 background both differences are 0, so U = V = 128.
            pUV[(y / 2) * nWidth + x] = ClampToByte((dB - dY) / 2.03211 + 128.0);
            pUV[(y / 2) * nWidth + x + 1] = ClampToByte((dR - dY) / 1.13983 + 128.0);
        }
    }
    return nv12;
}
