/*
 * Maps the card's signal code and a channel's format settings to the picture a video input hands
 * out, its frame format, and its input and output frame rates. Signal codes are first folded into
 * four classes. The picture choice then scans ordered rule tables, where each row pairs a class
 * with a predicate over f, o and r. The preview table is tried first and only covers some classes;
 * any preview case it does not match falls back to the encoder table.
 */
#include "capture/capture_rules.h"

namespace {

enum SIGNAL_CLASS : int32_t {
    SIGNAL_1080 = 0,  // 1080i at 50 or 60 Hz
    SIGNAL_720 = 1,   // 720p at 50 or 60 Hz
    SIGNAL_OTHER = 2, // any other non-zero code, -1 included
    SIGNAL_NONE = 3,  // no signal
};

SIGNAL_CLASS GetSignalClass(int32_t nCode)
{
    if (nCode == RES_NO_SIGNAL) {
        return SIGNAL_NONE;
    }
    // Clearing bit 2 folds codes that differ only in that bit into one class: 2 and 6 both give
    // SIGNAL_1080, 3 and 7 give SIGNAL_720, and -1 becomes -5 and so SIGNAL_OTHER. RES_NO_SIGNAL
    // is tested first and never reaches this fold.
    int32_t c = nCode & ~4;
    if (c == 2) {
        return SIGNAL_1080;
    }
    return c == 3 ? SIGNAL_720 : SIGNAL_OTHER;
}

// Every predicate takes all three settings so the rows can share one pointer type; each ignores
// the ones it does not test.
typedef bool (*PICTURE_RULE)(uint32_t f, uint32_t o, int r);

bool Always(uint32_t, uint32_t, int) { return true; }
bool IsF0(uint32_t f, uint32_t, int) { return f == 0; }
bool IsF1(uint32_t f, uint32_t, int) { return f == 1; }
bool IsF1OutputAtMost1(uint32_t f, uint32_t o, int) { return f == 1 && o <= 1; }
bool IsR1(uint32_t, uint32_t, int r) { return r == 1; }
bool IsR2(uint32_t, uint32_t, int r) { return r == 2; }

struct tagPictureRow {
    SIGNAL_CLASS enuClass;
    PICTURE_RULE pRule;
    CAPTURE_PICTURE enuPicture;
};

// First matching row wins.
const tagPictureRow s_EncoderRows[] = {
    {SIGNAL_1080, IsF0, CAPTURE_PICTURE_LIVE},
    {SIGNAL_1080, Always, CAPTURE_PICTURE_UNMATCHED_1920},
    {SIGNAL_720, IsF1OutputAtMost1, CAPTURE_PICTURE_LIVE},
    {SIGNAL_720, Always, CAPTURE_PICTURE_UNMATCHED_1280},
    {SIGNAL_OTHER, IsF0, CAPTURE_PICTURE_UNMATCHED_1920},
    {SIGNAL_OTHER, Always, CAPTURE_PICTURE_UNMATCHED_1280},
    {SIGNAL_NONE, IsF0, CAPTURE_PICTURE_NO_SIGNAL_1920},
    {SIGNAL_NONE, IsF1, CAPTURE_PICTURE_NO_SIGNAL_1280},
    {SIGNAL_NONE, Always, CAPTURE_PICTURE_UNMATCHED_1280},
};

// Where the preview differs (an unmatched picture follows the global input
// resolution); every other case is the encoder's.
const tagPictureRow s_PreviewRows[] = {
    {SIGNAL_1080, IsF0, CAPTURE_PICTURE_LIVE},
    {SIGNAL_1080, IsR2, CAPTURE_PICTURE_UNMATCHED_1280},
    {SIGNAL_1080, Always, CAPTURE_PICTURE_UNMATCHED_1920},
    {SIGNAL_720, IsF1OutputAtMost1, CAPTURE_PICTURE_LIVE},
    {SIGNAL_720, IsR1, CAPTURE_PICTURE_UNMATCHED_1920},
    {SIGNAL_720, Always, CAPTURE_PICTURE_UNMATCHED_1280},
};

// Scans in table order and stops at the first row whose class and predicate both match; it returns
// false with *penuPicture untouched when none does.
template <size_t N>
bool FindPicture(const tagPictureRow (&rows)[N], SIGNAL_CLASS enuClass, uint32_t f, uint32_t o, int r,
                 CAPTURE_PICTURE *penuPicture)
{
    for (const tagPictureRow &row : rows) {
        if (row.enuClass == enuClass && row.pRule(f, o, r)) {
            *penuPicture = row.enuPicture;
            return true;
        }
    }
    return false;
}

} // namespace

CAPTURE_PICTURE ChooseCapturePicture(bool bPreview, int32_t nCode, uint32_t f, uint32_t o, int r)
{
    SIGNAL_CLASS enuClass = GetSignalClass(nCode);
    CAPTURE_PICTURE enuPicture = CAPTURE_PICTURE_UNMATCHED_1280;
    // A preview lookup that finds no row, as for SIGNAL_OTHER and SIGNAL_NONE which s_PreviewRows
    // does not list, falls through to the encoder table. Example: SIGNAL_720 with f 0 and r 1
    // gives UNMATCHED_1920 for the preview through IsR1, while the encoder falls to Always and
    // gets UNMATCHED_1280.
    if (!(bPreview && FindPicture(s_PreviewRows, enuClass, f, o, r, &enuPicture))) {
        FindPicture(s_EncoderRows, enuClass, f, o, r, &enuPicture); // every class ends with Always
    }
    return enuPicture;
}

INPUT_VIDEO_FORMAT GetCapturePictureFormat(CAPTURE_PICTURE enuPicture, int32_t nCode)
{
    switch (enuPicture) {
    case CAPTURE_PICTURE_NO_SIGNAL_1920:
    case CAPTURE_PICTURE_UNMATCHED_1920:
        return INPUT_1080I_50_60;
    case CAPTURE_PICTURE_NO_SIGNAL_1280:
    case CAPTURE_PICTURE_UNMATCHED_1280:
        return INPUT_720P_50_60;
    case CAPTURE_PICTURE_LIVE:
        break;
    }
    // A live picture takes its format from the signal itself: only SIGNAL_1080 yields 1080i, and
    // every other class yields 720p.
    return GetSignalClass(nCode) == SIGNAL_1080 ? INPUT_1080I_50_60 : INPUT_720P_50_60;
}

int GetInputFrameRate(int32_t nCode)
{
    // Any code not listed, no signal included, counts as 25; the 60 Hz 1080i code gives 30.
    switch (nCode) {
    case RES_720_P_50:
        return 50;
    case RES_720_P_60:
        return 60;
    case RES_1080_I_60:
        return 30;
    default:
        return 25;
    }
}

int GetOutputFrameRate(int32_t nCode, uint32_t o)
{
    switch (nCode) {
    case RES_1080_I_60:
    case RES_720_P_60:
        // For a 60 Hz code, o 1 gives 60, o 0 gives 30 and any other o gives 25. For a 50 Hz code
        // only o 1 gives 50; everything else gives 25.
        return o == 1 ? 60 : (o == 0 ? 30 : 25);
    case RES_1080_I_50:
    case RES_720_P_50:
        return o == 1 ? 50 : 25;
    default:
        return 25;
    }
}

bool IsHalveRate(int32_t nCode, uint32_t f, uint32_t o)
{
    // True for a 720p code whenever o is 0, and for no signal only with f 1 and o 0; 1080i and all
    // other codes never halve.
    switch (nCode) {
    case RES_NO_SIGNAL:
        return f == 1 && o == 0;
    case RES_720_P_60:
    case RES_720_P_50:
        return o == 0;
    default:
        return false;
    }
}

bool IsValidSignalCode(int32_t nCode)
{
    switch (nCode) {
    case INVALID_RES:
    case RES_NO_SIGNAL:
    case RES_1080_I_60:
    case RES_720_P_60:
    case RES_1080_I_50:
    case RES_720_P_50:
        return true;
    default:
        return false;
    }
}

bool IsOutputSize1920(int32_t nCode, uint32_t f)
{
    // A 1080i code always gives 1920 and a 720p code never does. Any other code, no signal or
    // invalid, follows f: 1920 only for f 0.
    if (nCode == RES_1080_I_60 || nCode == RES_1080_I_50) {
        return true;
    }
    return nCode != RES_720_P_60 && nCode != RES_720_P_50 && f == 0;
}
