// The window's artwork: every PNG picture the style and the main window read
// from img/, drawn with QPainter from this one list at build time.
#pragma once

#include <QImage>

#include <cstddef>

class QPainter;

// The look of a picture that comes in several forms.
enum ARTWORK_TONE : int {
    AT_HILIGHT = 0, // switched on, or the action on offer
    AT_DARK,        // switched off, or not on offer
    AT_PLAIN,       // a neutral action
    AT_ERROR,       // a warning, bright
    AT_ERROR_DIM,   // the same warning's other blink
};

typedef struct tagArtwork {
    const char *pszFileName;
    int nWidth;
    int nHeight;
    void (*pfnDraw)(QPainter &painter, const struct tagArtwork &artwork);
    ARTWORK_TONE eTone;
    const char *pszWord; // the text a button carries, or nullptr
} ARTWORK;

extern const ARTWORK g_aArtwork[];
extern const size_t g_nArtworkCount;

// The picture at its size, transparent where nothing is drawn.
QImage DrawArtwork(const ARTWORK &artwork);

// Drawing of each kind of picture (artwork_draw.cpp).
void DrawWordButton(QPainter &painter, const ARTWORK &artwork);
void DrawCheckBox(QPainter &painter, const ARTWORK &artwork);
void DrawInformation(QPainter &painter, const ARTWORK &artwork);
void DrawGear(QPainter &painter, const ARTWORK &artwork);
void DrawEyeOpen(QPainter &painter, const ARTWORK &artwork);
void DrawEyeClosed(QPainter &painter, const ARTWORK &artwork);
void DrawDropDownArrow(QPainter &painter, const ARTWORK &artwork);
void DrawTextBackground(QPainter &painter, const ARTWORK &artwork);
void DrawPinMark(QPainter &painter, const ARTWORK &artwork);
void DrawScrollGroove(QPainter &painter, const ARTWORK &artwork);
void DrawScrollArrowUp(QPainter &painter, const ARTWORK &artwork);
void DrawScrollArrowDown(QPainter &painter, const ARTWORK &artwork);
void DrawSliderTop(QPainter &painter, const ARTWORK &artwork);
void DrawSliderMid(QPainter &painter, const ARTWORK &artwork);
void DrawSliderBottom(QPainter &painter, const ARTWORK &artwork);
void DrawRegulationBar(QPainter &painter, const ARTWORK &artwork);
void DrawRegulationMarker(QPainter &painter, const ARTWORK &artwork);
