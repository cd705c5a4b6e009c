/*
 * Gives the style its pixel-sized fonts and turns menu text widths into x positions.
 */
#include "ui/style_measure.h"

#include <QFontMetrics>

QFont StyleFont(int nPixelSize)
{
    QFont font;
    font.setPixelSize(nPixelSize);
    return font;
}

int StyleTextWidth(const QString &strText)
{
    return QFontMetrics(StyleFont(14)).horizontalAdvance(strText);
}

int ResolveStyleX(const STYLE_X &x)
{
    int nTextWidth = 0;
    for (const char *pszText : x.apszTexts) {
        if (nullptr != pszText)
            nTextWidth += StyleTextWidth(QString::fromUtf8(pszText));
    }
    // An offset of 10 after texts 40 and 30 wide gives 80; centred in 100 it adds (100 - 70) / 2 =
    // 15, giving 95.
    int nX = x.nOffset + nTextWidth;
    if (0 != x.nCentredIn)
        nX += (x.nCentredIn - nTextWidth) / 2;
    return nX;
}
