// Milliseconds of the monotonic clock, for the RTMP time-outs and intervals.
#pragma once

#include <chrono>

inline long long RtmpNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
