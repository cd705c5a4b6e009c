/*
 * Backs the sender's default clock with monotonic milliseconds and real sleeps.
 */
#include "stream/mux/send_ts_clock.h"

#include "stream/ts/ts_clock.h"

uint64_t CSendTSMonotonicClock::GetNowMs()
{
    return static_cast<uint64_t>(MonotonicMs());
}

void CSendTSMonotonicClock::WaitMs(unsigned int nMs)
{
    SleepMs(static_cast<int>(nMs));
}
