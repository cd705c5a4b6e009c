// Picture work of the frame acquisition on NV12 pictures whose rows are
// exactly the picture width: erasing a rectangle, blending the channel logo,
// taking the odd-row field of another picture. Rectangles from the settings
// are clipped to the picture, with even offsets and sizes so that the
// interleaved chroma keeps its U, V order.
#pragma once

#include "foundation/values.h"

typedef struct tagPictureRect {
    int nLeft;
    int nTop;
    int nWidth;
    int nHeight;
} PICTURE_RECT, *PPICTURE_RECT;

// The part of the rectangle inside a pw x ph picture, left and top rounded
// down and the right and bottom edges rounded up to even values. False when
// nothing of it is inside.
bool ClipPictureRect(const PICTURE_RECT &rect, int pw, int ph, PICTURE_RECT *pClipped);

// Fills the rectangle: its upper half repeats the row just above it
// downwards, its lower half the row just below it upwards; rows without such
// a neighbour (the picture's first two rows, its last row) take the pixels
// beside the rectangle (right of it, or left when it touches the right edge).
void EraseArea(PBYTE pY, PBYTE pUV, int pw, int ph, const PICTURE_RECT &rect);

// The channel logo: luma (wl x hl), interleaved chroma (wl bytes a row, hl / 2
// rows), alpha (wl x hl; 255 keeps the picture, 0 takes the logo), premultiplied.
typedef struct tagLogoPlanes {
    const BYTE *pY;
    const BYTE *pUV;
    const BYTE *pAlpha;
    int nWidth;
    int nHeight;
} LOGO_PLANES, *PLOGO_PLANES;

// Blends the logo in with its top-left corner at (nLeft, nTop), both rounded
// down to even; the part outside the picture is left out.
void BlendLogo(PBYTE pY, PBYTE pUV, int pw, int ph, const LOGO_PLANES &logo, int nLeft, int nTop);

// Copies rows 1, 3, 5, ... of both planes of a w x h picture.
void CopyOddRows(PBYTE pDstY, PBYTE pDstUV, const BYTE *pSrcY, const BYTE *pSrcUV, int w, int h);
