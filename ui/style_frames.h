// The frames of the window's panels and menus with the fixed texts inside
// them, painted by the style when Qt asks for a frame.
#pragma once

#include <QColor>
#include <QRect>

class QPainter;
class QStyleOption;
class QWidget;

// Fills what lies inside rectOut and outside rectCavern with rectColor: the
// edge of a frame or a box.
void DrawEdgeRect(QPainter *pPainter, QColor rectColor, const QRect &rectOut, const QRect &rectCavern);

// A 1-pixel edge just inside rect.
void DrawThinEdge(QPainter *pPainter, const QColor &colour, const QRect &rect);

// Paints the frame of identifier nId into pOption's rectangle; false when
// the identifier has no frame of its own (the base style paints it then).
bool DrawStyleFrame(int nId, const QStyleOption *pOption, QPainter *pPainter, const QWidget *pWidget);

// The settings menu's frame: section boxes, titles, labels and the input
// format mark (its own file).
void DrawSettingMenuFrame(QPainter *pPainter, const QRect &rect, const QWidget *pWidget);

// Reads a widget's object name as a decimal number; -1 when it is not one.
int ObjectNameNumber(const QWidget *pWidget);
