#include "app/staggered_start.h"

#include <algorithm>

START_STEP NextStartStep(int64_t llNowMs, int64_t llEncoderStartMs, int nGopPicSize, int64_t llWaitedMs)
{
    if (0 == llEncoderStartMs)
        return llWaitedMs >= ENCODER_START_LIMIT_MS ? START_STEP_GIVE_UP : START_STEP_WAIT;
    const int64_t llPauseMs =
        std::min<int64_t>(START_PAUSE_PER_GOP_PICTURE_MS * std::max(nGopPicSize, 0), ENCODER_START_LIMIT_MS);
    // The steady bound keeps a wall clock set back from holding the start.
    if (llNowMs - llEncoderStartMs >= llPauseMs || llWaitedMs >= ENCODER_START_LIMIT_MS + llPauseMs)
        return START_STEP_GO;
    return START_STEP_WAIT;
}
