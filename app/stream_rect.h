// Where each channel's tile lies in the 1280x720 window's 3x3 grid (the
// centre cell stays free for the channel panel). Corners inclusive.
#pragma once

#include "foundation/values.h"

#include <QPoint>
#include <QRect>

extern const QRect g_VecStreamRect[VIDEO_DEVICE_NUM];

// The tile a point of the window hits: tile n covers x1..x2+1 and y1..y2+1
// of g_VecStreamRect[n] (one pixel wider and higher than the tile), tested in
// tile order; -1 for the margins and the centre cell.
int HitStreamRect(const QPoint &point);
