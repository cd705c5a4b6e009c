// How the style measures the settings menu's texts, and the fonts it sets.
#pragma once

#include <QFont>
#include <QString>

// A default font (the application's family) at a pixel size.
QFont StyleFont(int nPixelSize);

// w(text): the width of a menu text in the default font at 14 pixels, the
// size the menu paints its labels with. Measured afresh on every call, so
// a change of the application font's family is followed at once.
int StyleTextWidth(const QString &strText);

// An x position that follows the widths of up to three menu texts:
// nOffset + (sum of their widths), and when nCentredIn is non-zero the sum is
// first centred in a span of that many pixels: nOffset + W + (nCentredIn - W) / 2.
typedef struct tagStyleX {
    const char *apszTexts[3];
    int nOffset;
    int nCentredIn;
} STYLE_X;

int ResolveStyleX(const STYLE_X &x);

// A fixed x.
constexpr STYLE_X StyleX(int nOffset)
{
    return STYLE_X{{nullptr, nullptr, nullptr}, nOffset, 0};
}

// nOffset after the texts.
constexpr STYLE_X StyleX(int nOffset, const char *pszText1, const char *pszText2 = nullptr,
                         const char *pszText3 = nullptr)
{
    return STYLE_X{{pszText1, pszText2, pszText3}, nOffset, 0};
}

// nOffset after the text, centred in nCentredIn pixels.
constexpr STYLE_X StyleXCentred(int nCentredIn, int nOffset, const char *pszText)
{
    return STYLE_X{{pszText, nullptr, nullptr}, nOffset, nCentredIn};
}
