/*
 * Decides where one held audio frame goes by comparing its PTS with the new clock first, then with
 * the old clock and the lead allowed.
 */
#include "foundation/time_base_audio.h"

TIME_BASE_AUDIO JudgeAudioAtNewTimeBase(int64_t llAudioClock, int64_t llOldClock, int64_t llNewClock,
                                        int64_t llMaxLead)
{
    if (llAudioClock >= llNewClock)
        return AUDIO_OF_NEW_BASE;
    if (llAudioClock >= llOldClock && llAudioClock - llOldClock <= llMaxLead)
        return AUDIO_LEAVES_IN_OLD_BASE;
    return AUDIO_TOO_LATE;
}
