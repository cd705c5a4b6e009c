// Small rules of the operator's controls, kept apart from the widgets.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

// The run-time clock's text for nMinutes minutes of encoding:
// "Runtime: <days>d:<hh>:<mm>", for example 1565 gives "Runtime: 1d:02:05".
QString RuntimeClockText(int nMinutes);

// Where a child of size inner sits when centred in outer (integer halves).
QPoint CentredPosition(const QSize &outer, const QSize &inner);

// The erasure rectangle (X, Y, W, H in pixels of a nCaptureWidth x
// nCaptureHeight capture picture) over the 1280x720 window, each value scaled
// in single precision and truncated toward zero. False, with *pRect
// untouched, when the capture size is not known (0).
bool ErasureFrameRect(unsigned int nX, unsigned int nY, unsigned int nW, unsigned int nH,
                      unsigned short nCaptureWidth, unsigned short nCaptureHeight, QRect *pRect);
