// Content of the simulated card: a moving test pattern per video channel and
// a tone per audio channel, both cheap to produce and easy to recognise after
// encoding and decoding.
//
// Picture (NV12): a horizontal luma ramp tinted per channel, a white vertical
// bar that moves with every field, and a stamp band near the top: 48 cells
// across the full width, each black or white, carrying a sync mark, the
// channel index (4 bits), the frame counter (32 bits) and a check byte. The
// band's geometry is relative to the picture size, so the stamp survives
// scaling.
#pragma once

#include <cstddef>
#include <cstdint>

// Per-buffer state, so that a picture is redrawn by touching only what moves.
typedef struct tagSimPatternState {
    bool bBackgroundDone;
    bool bInterlaced; // the bar was last drawn per field
    int nBarX[2]; // bar column of the even and the odd rows; -1 when none drawn
    int32_t nFlatColour; // colour word of the flat picture last drawn; -1 when the pattern was
} SIM_PATTERN_STATE, *PSIM_PATTERN_STATE;

void ResetSimPatternState(SIM_PATTERN_STATE *pState);

// Draws frame nFrame of channel nChannel (0-based) into an NV12 picture of
// nWidth x nHeight with rows of nWidth bytes. For an interlaced picture the
// odd rows show the bar one field later than the even rows.
void DrawSimPatternFrame(uint8_t *pPicture, int nWidth, int nHeight, int nChannel, uint32_t nFrame,
                         bool bInterlaced, SIM_PATTERN_STATE *pState);

// Fills an NV12 picture of nWidth x nHeight (rows of nWidth bytes) with one
// colour, given as Y in bits 0-7, U in 8-15 and V in 16-23 of nColour (a
// picture whose every pixel is known, for tests that read it back after
// composition or display).
void DrawSimFlatFrame(uint8_t *pPicture, int nWidth, int nHeight, int32_t nColour, SIM_PATTERN_STATE *pState);

// Reads the stamp back from a luma plane (stride nStride). False when the
// sync marks or the check byte do not match.
bool ReadSimPatternStamp(const uint8_t *pLuma, int nWidth, int nHeight, int nStride, int *pnChannel,
                         uint32_t *pnFrame);

// The tone of channel nChannel (0-based), in Hz: 500, 1000, ... 4000.
int GetSimToneFrequency(int nChannel);

// Writes nPairs stereo 16-bit sample pairs of the channel's tone, starting at
// sample number nFirstSample of the stream (both sides carry the tone).
void WriteSimToneBlock(int16_t *pPCM, int nChannel, uint64_t nFirstSample, unsigned nPairs);
