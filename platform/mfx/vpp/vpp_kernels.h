// Video-processing kernels of the software media runtime.
//
// Pure functions on NV12 pictures in system memory: crop, deinterlacing,
// scaling, denoising and the composition of up to eight streams onto one
// picture. They keep no session state; every function is reentrant and may be
// called from several threads at once (the scratch memory they need is kept
// per thread).
//
// A picture is described by its two plane pointers, one pitch for both planes,
// its allocated size and a crop rectangle, as a Media SDK NV12 surface is. All
// coordinates and sizes are in luma pixels; the chroma plane holds one
// interleaved U,V byte pair per 2x2 block of luma pixels and Height / 2 rows.
// A valid picture has non-null planes, an even positive width and height, a
// pitch of at least its width, and a crop rectangle with even X, Y, W and H
// (W and H above zero) that lies within Width x Height.
//
// Results are Media SDK statuses:
//   MFX_ERR_NONE                      done
//   MFX_ERR_NULL_PTR                  a picture, plane or stream table is null
//   MFX_ERR_INVALID_VIDEO_PARAM       a picture or rectangle is not valid
//   MFX_ERR_INCOMPATIBLE_VIDEO_PARAM  source and destination sizes do not fit
//   MFX_ERR_UNSUPPORTED               unknown method or picture structure
//   MFX_ERR_MEMORY_ALLOC              scratch memory or scaler unavailable
// Nothing is written to the destination when a call fails its checks. The
// source pictures are only read, and never past the last byte of their
// crop regions (the scaler may read beyond a row's end into the next row).
#pragma once

#include <mfxdefs.h>

#include <cstdint>

// One NV12 picture in system memory (planes not owned).
typedef struct tagVppPicture {
    uint8_t *pY;  // first byte of the luma plane (row 0, column 0)
    uint8_t *pUV; // first byte of the interleaved chroma plane
    int nPitch;   // bytes from one row to the next, in both planes
    int nWidth;   // allocated width in pixels
    int nHeight;  // allocated height in rows (chroma plane: nHeight / 2 rows)
    int nCropX;   // the region that holds the picture
    int nCropY;
    int nCropW;
    int nCropH;
} VPP_PICTURE, *PVPP_PICTURE;

// How the rows of a source picture were captured.
enum VPP_PICSTRUCT : int32_t {
    VPP_PICSTRUCT_PROGRESSIVE = 0, // one instant: copied as it is
    VPP_PICSTRUCT_FRAME_TFF = 1,   // two interleaved fields, the top (even rows) earlier
    VPP_PICSTRUCT_FRAME_BFF = 2,   // two interleaved fields, the bottom (odd rows) earlier
    VPP_PICSTRUCT_FIELD_TOP = 3,   // a single top field stored as a picture of field rows
    VPP_PICSTRUCT_FIELD_BOTTOM = 4 // a single bottom field stored as a picture of field rows
};

enum VPP_SCALE_METHOD : int32_t {
    VPP_SCALE_BILINEAR = 0,
    VPP_SCALE_BICUBIC = 1
};

// Highest number of streams one composition takes.
#define VPP_MAX_COMPOSE_STREAMS 8

// One input stream of a composition.
typedef struct tagVppComposeStream {
    const VPP_PICTURE *pPicture; // its crop region is composed; null: stream left out
    int nDstX;                   // destination rectangle in the output picture's
    int nDstY;                   // crop region; it may reach outside it (clipped)
    int nDstW;
    int nDstH;
    int nGlobalAlpha;            // 0 (invisible) .. 255 (opaque); other values refused
} VPP_COMPOSE_STREAM, *PVPP_COMPOSE_STREAM;

// MFX_ERR_NONE when pPicture is a valid picture (see above), else the error.
mfxStatus VppCheckPicture(const VPP_PICTURE *pPicture);

// Maps a Media SDK picture structure (mfxFrameInfo::PicStruct) to the kernels'
// one. Progressive and unknown (0) give progressive; field-repeat and frame
// doubling flags are ignored. The caller resolves an unknown structure of a
// surface to its stream's structure before calling.
VPP_PICSTRUCT VppPicStructFromMfx(uint16_t nMfxPicStruct);

// The picture of one field of an interleaved frame: the same planes with twice
// the pitch, starting on row 0 (top) or row 1 (bottom); the crop region
// becomes the field's rows (nCropY and nCropH halved). The frame's crop Y and H
// must be multiples of 4 so that the field keeps even values.
mfxStatus VppFieldOfFrame(const VPP_PICTURE *pFrame, bool bBottom, VPP_PICTURE *pField);

// Copies the rectangle (nX, nY, nW, nH) of the source (plane coordinates, not
// relative to its crop region) to the destination's crop origin. The rectangle
// must lie inside the source's Width x Height and fit into the destination's
// crop size; otherwise nothing is copied.
mfxStatus VppCrop(const VPP_PICTURE *pSrc, int nX, int nY, int nW, int nH, const VPP_PICTURE *pDst);

// Copies the source's crop region to the destination's; both have the same
// crop size.
mfxStatus VppCopy(const VPP_PICTURE *pSrc, const VPP_PICTURE *pDst);

// Makes one progressive picture of the source's crop region in the
// destination's crop region. The output shows the instant of the earlier field
// of the source (the top field for FRAME_TFF, the bottom one for FRAME_BFF, so a
// frame whose fields come from two captures shows the earlier capture): the
// rows of that field are kept and each row of the other field becomes the
// median of the kept rows above and below it and its own value, which keeps
// still detail and drops the combing of motion. A single field
// (FIELD_TOP/FIELD_BOTTOM) is line-interpolated to full height onto the rows of
// its parity. Sizes: frames keep their crop size; a single field of H rows
// gives 2H rows. PROGRESSIVE is a copy.
mfxStatus VppDeinterlace(const VPP_PICTURE *pSrc, VPP_PICSTRUCT eStruct, const VPP_PICTURE *pDst);

// Scales the source's crop region to the destination's crop region (any
// sizes; equal sizes copy).
mfxStatus VppScale(const VPP_PICTURE *pSrc, const VPP_PICTURE *pDst, VPP_SCALE_METHOD eMethod);

// Deinterlaces (as VppDeinterlace) and scales to the destination's crop size in
// one call, through per-thread scratch memory when both steps are needed.
mfxStatus VppDeinterlaceScale(const VPP_PICTURE *pSrc, VPP_PICSTRUCT eStruct, const VPP_PICTURE *pDst,
                              VPP_SCALE_METHOD eMethod);

// Denoising. This runtime passes pictures through unchanged (a copy between
// equal crop sizes); nFactor (0..100) is accepted and not used.
mfxStatus VppDenoise(const VPP_PICTURE *pSrc, const VPP_PICTURE *pDst, int nFactor);

// Fills the destination's crop region with one colour.
mfxStatus VppFill(const VPP_PICTURE *pDst, uint8_t nY, uint8_t nU, uint8_t nV);

// Fills the destination's crop region with the background colour, then draws
// the streams in table order (later streams over earlier ones): each stream's
// crop region is scaled to its destination rectangle (bilinear, after an
// average over whole blocks when the rectangle is at least twice smaller both
// ways) and blended as
// out = (src * alpha + below * (255 - alpha) + 127) / 255. Destination
// rectangles are taken to even values (X and Y rounded down, W and H rounded
// down) and clipped to the output's crop region; rectangles of no size or
// wholly outside, streams without a picture and alpha 0 draw nothing. A null
// table is allowed when nStreams is 0; more than VPP_MAX_COMPOSE_STREAMS
// streams, a negative count, an invalid stream picture, alpha outside 0..255
// or a visible rectangle wider or higher than 8192 fail before anything is
// written (only a failing scaler can stop a composition halfway).
mfxStatus VppCompose(const VPP_PICTURE *pDst, const VPP_COMPOSE_STREAM *pStreams, int nStreams, uint8_t nBackY,
                     uint8_t nBackU, uint8_t nBackV);
