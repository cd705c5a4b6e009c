// The artwork the style paints with: PNG files under img/ of the working
// directory (the program's own directory), loaded by path at every paint.
// A missing or unreadable file is an empty picture, and an empty picture
// draws nothing.
#pragma once

#include <QImage>
#include <QStringList>

extern const char g_szTextBackgroundImage[];
extern const char g_szPinFinishedImage[];
extern const char g_szDropDownArrowImage[];
extern const char g_szInformationImage[];
extern const char g_szCheckImage[];
extern const char g_szScrollBarGrooveImage[];
extern const char g_szScrollBarUpImage[];
extern const char g_szScrollBarDownImage[];
extern const char g_szScrollBarTopImage[];
extern const char g_szScrollBarMidImage[];
extern const char g_szScrollBarBottomImage[];

// The picture of a push button, by the button's default flag (which the
// program uses as the on/off state of its buttons and switches).
typedef struct tagStyleButtonImage {
    int nId;
    const char *pszDefault; // default flag set
    const char *pszPlain;   // default flag clear
    bool bSmooth;           // scaled smoothly to the button
} STYLE_BUTTON_IMAGE;

const STYLE_BUTTON_IMAGE *FindStyleButtonImage(int nId);

// The transport-stream output button's picture for its state (its object
// name, a TS_PLAY_SPEED_BUTTON_STATE); nullptr for any other state.
const char *TSPlaySpeedButtonImage(int nState);

// Line edits whose panel is the text background picture.
bool IsStyledLineEdit(int nId);
// Drop-downs painted with the text background, 14-pixel text and the arrow.
bool IsStyledDropDown(int nId);

QImage LoadStyleImage(const char *pszPath);
// The picture scaled to the size (aspect ratio ignored, smooth); empty when
// the picture or the size is.
QImage ScaledStyleImage(const char *pszPath, const QSize &size);

// Every picture the window reads from img/, by its path.
QStringList StyleImagePaths();
