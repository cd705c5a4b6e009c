// What polishing gives each widget identifier: its place and size, its font
// and its colours. One row per identifier; an identifier without a row is
// left as its creator made it.
#pragma once

#include "ui/style_measure.h"

#include <QPalette>

class QWidget;

enum STYLE_PLACEMENT : int {
    SP_FIXED_AT = 0,      // moved to (x, y), size fixed at w x h
    SP_GEOMETRY,          // geometry set to (x, y) w x h, size not fixed
    SP_FIXED_SIZE,        // size fixed at w x h, left where its owner puts it
    SP_CENTRED_IN_PARENT, // size fixed at w x h, centred in its parent
};

// Up to two colour roles, each set as a solid brush in every colour group.
typedef struct tagStylePalette {
    QPalette::ColorRole eRole1;
    const char *pszColour1;
    QPalette::ColorRole eRole2;
    const char *pszColour2;
} STYLE_PALETTE;

constexpr STYLE_PALETTE NO_STYLE_PALETTE = {QPalette::NoRole, nullptr, QPalette::NoRole, nullptr};

constexpr STYLE_PALETTE StylePalette(QPalette::ColorRole eRole, const char *pszColour,
                                     QPalette::ColorRole eRole2 = QPalette::NoRole, const char *pszColour2 = nullptr)
{
    return STYLE_PALETTE{eRole, pszColour, eRole2, pszColour2};
}

typedef struct tagStylePolish {
    int nId;
    STYLE_PLACEMENT ePlacement;
    STYLE_X x;
    int nY;
    int nWidth;
    int nHeight;
    int nFontPixelSize; // 0: the widget keeps the application font
    STYLE_PALETTE palette;
} STYLE_POLISH;

// The row of an identifier; nullptr when it has none.
const STYLE_POLISH *FindStylePolish(int nId);

// Gives the widget what its row says.
void ApplyStylePolish(QWidget *pWidget, const STYLE_POLISH &polish);
