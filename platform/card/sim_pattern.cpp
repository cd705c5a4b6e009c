/*
 * Draws the simulated card's NV12 test pictures and stereo tone, and reads the picture stamp back.
 * DrawSimPatternFrame paints the tinted ramp background once per buffer. After that, each frame
 * only erases and redraws the moving bar and rewrites the stamp band, and SIM_PATTERN_STATE
 * records what the buffer already holds. DrawSimFlatFrame overwrites the whole picture and notes
 * this in the same state, so the next pattern call repaints the background. ReadSimPatternStamp
 * averages the centre of each stamp cell and accepts the stamp only when the sync cells and the
 * check byte agree. WriteSimToneBlock steps through a one-second sine table by a stride set per
 * channel.
 */
#include "platform/card/sim_pattern.h"

#include "platform/card/card_protocol.h"

#include <cmath>
#include <cstring>

namespace {

// 2 sync cells + 4 channel + 32 frame + 8 check + 2 tail cells make up the 48.
const int STAMP_CELLS = 48;
// Limited-range video black and white; the read threshold of 128 lies between them.
const uint8_t LUMA_BLACK = 16;
const uint8_t LUMA_WHITE = 235;
const uint8_t LUMA_THRESHOLD = 128;

// Cell layout of the stamp band.
const int CELL_CHANNEL = 2;   // 4 bits, most significant first
// The fields follow one another: channel bits occupy cells 2-5, so the frame starts at 6, the
// check at 6+32=38 and the tail at 38+8=46.
const int CELL_FRAME = 6;     // 32 bits
const int CELL_CHECK = 38;    // 8 bits
const int CELL_TAIL = 46;     // black, white

struct tagBandGeometry {
    int nTop;
    int nHeight;
};

// The band starts one twelfth of the way down and is one twelfth tall. For a height of 1080, that
// is rows 90 to 179.
tagBandGeometry GetBandGeometry(int nHeight)
{
    return {nHeight / 12, nHeight / 12};
}

int GetCellLeft(int nCell, int nWidth)
{
    // Multiplies before dividing, so the cells tile the row exactly and cell 48's left edge is
    // nWidth. At width 1920 each cell is 40 pixels; at width 100 the edges fall at 0, 2, 4.
    return nCell * nWidth / STAMP_CELLS;
}

int GetBarWidth(int nWidth)
{
    // One twenty-fourth of the width, at least 2 pixels: 80 at width 1920.
    return nWidth / 24 < 2 ? 2 : nWidth / 24;
}

int GetBarTop(int nHeight)
{
    // A fifth of the height, below the band, which ends at a sixth. At height 1080 the bar starts
    // at row 216 and the band ends at 180, so redrawing the bar never touches the stamp.
    return nHeight / 5;
}

int GetBarX(uint32_t nField, int nWidth)
{
    // The bar moves by a sixty-fourth of the width per field and wraps within nWidth minus its own
    // width, so it stays inside the picture. At width 1920 the step is 30 and the range 1840, so
    // field 100 gives 3000 % 1840 = 1160. The 64-bit product cannot overflow.
    int nRange = nWidth - GetBarWidth(nWidth);
    if (nRange <= 0) {
        return 0;
    }
    int nStep = nWidth / 64 < 1 ? 1 : nWidth / 64;
    return static_cast<int>((static_cast<uint64_t>(nField) * nStep) % nRange);
}

uint8_t GetRampLuma(int x, int nWidth)
{
    // Luma runs from 48 at the left edge to just under 144 at the right, a pure function of x.
    // This lets DrawBar restore exactly what DrawBackground put there.
    return static_cast<uint8_t>(48 + x * 96 / (nWidth > 0 ? nWidth : 1));
}

void GetChannelTint(int nChannel, uint8_t *pU, uint8_t *pV)
{
    // U and V lie on a circle of radius 48 around the neutral 128; channel 0 gets U 176, V 128.
    // Because of & 7, channels 8 apart share a tint.
    double dAngle = (nChannel & 7) * 0.785398163; // 45 degrees apart
    *pU = static_cast<uint8_t>(128 + 48 * std::cos(dAngle));
    *pV = static_cast<uint8_t>(128 + 48 * std::sin(dAngle));
}

uint8_t GetCheckByte(int nChannel, uint32_t nFrame)
{
    // XORs the constant, the channel and all four bytes of the frame counter; the cast keeps the
    // low 8 bits.
    return static_cast<uint8_t>(0x5A ^ nChannel ^ (nFrame >> 24) ^ (nFrame >> 16) ^ (nFrame >> 8) ^ nFrame);
}

// The 48 cell values (true = white) for one stamp.
void GetStampCells(int nChannel, uint32_t nFrame, bool *pCells)
{
    // Sync mark: a white cell and then a black cell. The tail reverses this, and the reader
    // rejects any picture where either pair does not match.
    pCells[0] = true;
    pCells[1] = false;
    for (int i = 0; i < 4; ++i) {
        // Most significant bit first. The reader rebuilds the value by shifting left in the same
        // order.
        pCells[CELL_CHANNEL + i] = ((nChannel >> (3 - i)) & 1) != 0;
    }
    for (int i = 0; i < 32; ++i) {
        pCells[CELL_FRAME + i] = ((nFrame >> (31 - i)) & 1) != 0;
    }
    uint8_t byCheck = GetCheckByte(nChannel, nFrame);
    for (int i = 0; i < 8; ++i) {
        pCells[CELL_CHECK + i] = ((byCheck >> (7 - i)) & 1) != 0;
    }
    pCells[CELL_TAIL] = false;
    pCells[CELL_TAIL + 1] = true;
}

// Fills nBytes (even) with the pair byFirst, bySecond repeated: one pair
// written, then copies of what is filled so far, doubling each time (byte
// stores cost the most under the sanitizers, block copies little).
void FillPairs(uint8_t *pOut, size_t nBytes, uint8_t byFirst, uint8_t bySecond)
{
    if (nBytes < 2) {
        return;
    }
    // The doubling copies fill 10 bytes as 2, then 4, 8, 10; an odd count ends on byFirst, and
    // fewer than 2 bytes writes nothing.
    pOut[0] = byFirst;
    pOut[1] = bySecond;
    for (size_t nFilled = 2; nFilled < nBytes;) {
        // Each copy is capped at what is left, so the last one stops exactly at nBytes.
        size_t nCopy = nFilled < nBytes - nFilled ? nFilled : nBytes - nFilled;
        std::memcpy(pOut + nFilled, pOut, nCopy);
        nFilled += nCopy;
    }
}

void DrawBackground(uint8_t *pPicture, int nWidth, int nHeight, int nChannel)
{
    // Only the first luma row is computed; every other row is a copy of it.
    for (int x = 0; x < nWidth; ++x) {
        pPicture[x] = GetRampLuma(x, nWidth);
    }
    for (int y = 1; y < nHeight; ++y) {
        std::memcpy(pPicture + static_cast<size_t>(y) * nWidth, pPicture, nWidth);
    }
    uint8_t byU, byV;
    GetChannelTint(nChannel, &byU, &byV);
    // NV12 keeps the interleaved UV plane right after the luma: nHeight/2 rows of nWidth bytes.
    uint8_t *pUV = pPicture + static_cast<size_t>(nWidth) * nHeight;
    tagBandGeometry band = GetBandGeometry(nHeight);
    // Rounded down to even, so with an odd width the last byte of each chroma row stays as it was.
    const size_t nPairBytes = static_cast<size_t>(nWidth) & ~static_cast<size_t>(1);
    for (int y = 0; y < nHeight / 2; ++y) {
        // Chroma row y covers luma rows 2y and 2y+1. A row touching the band gets neutral chroma,
        // which keeps the stamp grey-scale. With band rows 90-179, chroma rows 45 to 89 are
        // neutral.
        bool bInBand = y * 2 + 1 >= band.nTop && y * 2 < band.nTop + band.nHeight;
        FillPairs(pUV + static_cast<size_t>(y) * nWidth, nPairBytes, bInBand ? 128 : byU, bInBand ? 128 : byV);
    }
}

// Draws (or, with bRestore, removes) the bar on every second row from nFirstRow.
void DrawBar(uint8_t *pPicture, int nWidth, int nHeight, int nFirstRow, int nRowStep, int nBarX, bool bRestore)
{
    int nBarWidth = GetBarWidth(nWidth);
    // A column of -1, meaning no bar was drawn yet, falls out here, so the first erase does
    // nothing.
    if (nBarX < 0 || nBarX + nBarWidth > nWidth) {
        return;
    }
    // The bar row is built once in a stack buffer. A bar wider than 4096 bytes is not drawn at
    // all.
    uint8_t abyRow[4096];
    if (nBarWidth > static_cast<int>(sizeof(abyRow))) {
        return;
    }
    for (int i = 0; i < nBarWidth; ++i) {
        abyRow[i] = bRestore ? GetRampLuma(nBarX + i, nWidth) : LUMA_WHITE;
    }
    // A step of 2 touches one field's rows only; a step of 1 touches every row.
    for (int y = nFirstRow; y < nHeight; y += nRowStep) {
        std::memcpy(pPicture + static_cast<size_t>(y) * nWidth + nBarX, abyRow, nBarWidth);
    }
}

void DrawStamp(uint8_t *pPicture, int nWidth, int nHeight, int nChannel, uint32_t nFrame)
{
    bool abCells[STAMP_CELLS];
    GetStampCells(nChannel, nFrame, abCells);
    tagBandGeometry band = GetBandGeometry(nHeight);
    uint8_t *pFirstRow = pPicture + static_cast<size_t>(band.nTop) * nWidth;
    for (int i = 0; i < STAMP_CELLS; ++i) {
        int nLeft = GetCellLeft(i, nWidth);
        int nRight = GetCellLeft(i + 1, nWidth);
        // The cells reach exactly to nWidth, so the first band row is fully overwritten before
        // being copied down the band.
        std::memset(pFirstRow + nLeft, abCells[i] ? LUMA_WHITE : LUMA_BLACK, nRight - nLeft);
    }
    for (int y = 1; y < band.nHeight; ++y) {
        std::memcpy(pFirstRow + static_cast<size_t>(y) * nWidth, pFirstRow, nWidth);
    }
}

// Mean luma of the inner half of one cell.
int ReadCell(const uint8_t *pLuma, int nWidth, int nHeight, int nStride, int nCell)
{
    tagBandGeometry band = GetBandGeometry(nHeight);
    int nLeft = GetCellLeft(nCell, nWidth);
    int nRight = GetCellLeft(nCell + 1, nWidth);
    // Samples only the inner half of the cell in each direction, away from edges that scaling or
    // coding blurs. At 1920x1080, cell 0 is read over columns 10-29 and rows 112-157.
    int x0 = nLeft + (nRight - nLeft) / 4;
    int x1 = nRight - (nRight - nLeft) / 4;
    int y0 = band.nTop + band.nHeight / 4;
    int y1 = band.nTop + band.nHeight - band.nHeight / 4;
    // Narrow cells or bands still get at least one sample, so the division below never divides by
    // zero.
    if (x1 <= x0) {
        x1 = x0 + 1;
    }
    if (y1 <= y0) {
        y1 = y0 + 1;
    }
    uint64_t nSum = 0;
    for (int y = y0; y < y1; ++y) {
        const uint8_t *pRow = pLuma + static_cast<size_t>(y) * nStride;
        for (int x = x0; x < x1; ++x) {
            nSum += pRow[x];
        }
    }
    return static_cast<int>(nSum / (static_cast<uint64_t>(x1 - x0) * (y1 - y0)));
}

struct tagToneTable {
    // One second of a sine of amplitude 8192, exactly one period. Stepping the index by f entries
    // per sample plays f Hz.
    int16_t anSample[CARD_AUDIO_SAMPLE_RATE];
    tagToneTable()
    {
        for (unsigned i = 0; i < CARD_AUDIO_SAMPLE_RATE; ++i) {
            anSample[i] = static_cast<int16_t>(8192.0 * std::sin(2.0 * M_PI * i / CARD_AUDIO_SAMPLE_RATE));
        }
    }
};

const tagToneTable &GetToneTable()
{
    // Built once, on the first tone request.
    static const tagToneTable s_ToneTable;
    return s_ToneTable;
}

} // namespace

void ResetSimPatternState(SIM_PATTERN_STATE *pState)
{
    pState->bBackgroundDone = false;
    pState->bInterlaced = false;
    // -1 makes the first DrawBar erase a no-op. nFlatColour -1 records that no flat picture is
    // present.
    pState->nBarX[0] = -1;
    pState->nBarX[1] = -1;
    pState->nFlatColour = -1;
}

void DrawSimPatternFrame(uint8_t *pPicture, int nWidth, int nHeight, int nChannel, uint32_t nFrame,
                         bool bInterlaced, SIM_PATTERN_STATE *pState)
{
    // Narrower than 48 pixels would give empty cells. The 24-row minimum keeps the band at least 2
    // rows tall.
    if (pPicture == nullptr || nWidth < STAMP_CELLS || nHeight < 24 || pState == nullptr) {
        return;
    }
    if (pState->nFlatColour >= 0) {
        pState->bBackgroundDone = false; // the flat picture replaced the whole pattern
        pState->nFlatColour = -1;
    }
    // A change between interlaced and progressive repaints the background. Otherwise the old bar,
    // drawn on the other row pattern, would stay, and both recorded bar columns are cleared.
    if (!pState->bBackgroundDone || pState->bInterlaced != bInterlaced) {
        DrawBackground(pPicture, nWidth, nHeight, nChannel);
        pState->bBackgroundDone = true;
        pState->nBarX[0] = pState->nBarX[1] = -1;
        pState->bInterlaced = bInterlaced;
    }
    // Made even, so field 0 owns the even rows and field 1 the odd ones.
    int nBarTop = GetBarTop(nHeight) & ~1;
    int nFields = bInterlaced ? 2 : 1;
    for (int nField = 0; nField < nFields; ++nField) {
        int nFirstRow = nBarTop + nField;
        int nRowStep = nFields;
        // Interlaced frame 10 moves the bar to fields 20 and 21, so the odd rows run one field
        // ahead.
        uint32_t nFieldNumber = bInterlaced ? nFrame * 2 + nField : nFrame;
        // The bar is erased at its recorded column before being drawn at the new one, so no trail
        // is left.
        DrawBar(pPicture, nWidth, nHeight, nFirstRow, nRowStep, pState->nBarX[nField], true);
        pState->nBarX[nField] = GetBarX(nFieldNumber, nWidth);
        DrawBar(pPicture, nWidth, nHeight, nFirstRow, nRowStep, pState->nBarX[nField], false);
    }
    // Drawn last, so the band always carries the current frame number.
    DrawStamp(pPicture, nWidth, nHeight, nChannel, nFrame);
}

void DrawSimFlatFrame(uint8_t *pPicture, int nWidth, int nHeight, int32_t nColour, SIM_PATTERN_STATE *pState)
{
    // Asking for the colour already in the buffer returns at once.
    if (pPicture == nullptr || nWidth < 2 || nHeight < 2 || pState == nullptr || pState->nFlatColour == nColour) {
        return;
    }
    size_t nLumaBytes = static_cast<size_t>(nWidth) * nHeight;
    std::memset(pPicture, nColour & 0xFF, nLumaBytes);
    // The chroma plane is half the luma size, filled with U,V pairs. At 1920x1080 that is
    // 2,073,600 luma bytes and 1,036,800 chroma bytes.
    FillPairs(pPicture + nLumaBytes, (nLumaBytes / 2) & ~static_cast<size_t>(1),
              static_cast<uint8_t>((nColour >> 8) & 0xFF), static_cast<uint8_t>((nColour >> 16) & 0xFF));
    pState->nFlatColour = nColour;
}

bool ReadSimPatternStamp(const uint8_t *pLuma, int nWidth, int nHeight, int nStride, int *pnChannel,
                         uint32_t *pnFrame)
{
    // The stride lets the reader walk a padded plane, so it must be at least the width.
    if (pLuma == nullptr || nWidth < STAMP_CELLS || nHeight < 24 || nStride < nWidth) {
        return false;
    }
    bool abCells[STAMP_CELLS];
    for (int i = 0; i < STAMP_CELLS; ++i) {
        abCells[i] = ReadCell(pLuma, nWidth, nHeight, nStride, i) >= LUMA_THRESHOLD;
    }
    // The sync cells are checked before anything is decoded.
    if (!abCells[0] || abCells[1] || abCells[CELL_TAIL] || !abCells[CELL_TAIL + 1]) {
        return false;
    }
    int nChannel = 0;
    for (int i = 0; i < 4; ++i) {
        nChannel = (nChannel << 1) | (abCells[CELL_CHANNEL + i] ? 1 : 0);
    }
    uint32_t nFrame = 0;
    for (int i = 0; i < 32; ++i) {
        nFrame = (nFrame << 1) | (abCells[CELL_FRAME + i] ? 1u : 0u);
    }
    uint8_t byCheck = 0;
    for (int i = 0; i < 8; ++i) {
        byCheck = static_cast<uint8_t>((byCheck << 1) | (abCells[CELL_CHECK + i] ? 1 : 0));
    }
    // A mismatch usually means a misread cell, and the stamp is rejected.
    if (byCheck != GetCheckByte(nChannel, nFrame)) {
        return false;
    }
    // Either output may be null when the caller wants only the other one, or only the yes/no
    // answer.
    if (pnChannel != nullptr) {
        *pnChannel = nChannel;
    }
    if (pnFrame != nullptr) {
        *pnFrame = nFrame;
    }
    return true;
}

int GetSimToneFrequency(int nChannel)
{
    // & 7 gives eight tones, 500 to 4000 Hz, so channel 8 repeats channel 0.
    return 500 * ((nChannel & 7) + 1);
}

void WriteSimToneBlock(int16_t *pPCM, int nChannel, uint64_t nFirstSample, unsigned nPairs)
{
    const tagToneTable &table = GetToneTable();
    uint64_t nFrequency = static_cast<uint64_t>(GetSimToneFrequency(nChannel));
    // The phase is derived from the absolute sample number. A block starting at nFirstSample +
    // nPairs therefore continues the previous block without a jump.
    uint64_t nPhase = (nFirstSample * nFrequency) % CARD_AUDIO_SAMPLE_RATE;
    for (unsigned i = 0; i < nPairs; ++i) {
        int16_t nSample = table.anSample[nPhase];
        pPCM[2 * i] = nSample;
        pPCM[2 * i + 1] = nSample;
        nPhase += nFrequency;
        // One subtraction keeps the index in the table as long as the frequency is below the
        // sample rate.
        if (nPhase >= CARD_AUDIO_SAMPLE_RATE) {
            nPhase -= CARD_AUDIO_SAMPLE_RATE;
        }
    }
}
