// Each channel's logo: a PNG file turned into premultiplied NV12 planes with
// a transparency plane (0 opaque, 255 fully transparent).
#pragma once

#include "foundation/values.h"

#include <QString>

// Converts strFileName into *pStation (even width and height, the last odd
// column and row dropped). A missing file leaves *pStation empty and returns
// false; a file that cannot be decoded gives an empty logo (width and height
// 0). Returns whether a logo was loaded.
bool InitStationImage(const QString &strFileName, STATION_DATA *pStation);
// Frees the planes and empties the record.
void FreeStationImage(STATION_DATA *pStation);

// station/station1.png to station/station8.png into g_pOSDStation[0..7].
void LoadStationImages();
void FreeStationImages();
