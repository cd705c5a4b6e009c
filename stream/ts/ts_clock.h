// Monotonic time for the stream senders' timeouts and the RTP time stamp.
#pragma once

#include <cstdint>
#include <ctime>

inline int64_t MonotonicMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

inline void SleepMs(int nMs)
{
    timespec ts;
    ts.tv_sec = nMs / 1000;
    ts.tv_nsec = static_cast<long>(nMs % 1000) * 1000000L;
    nanosleep(&ts, nullptr);
}
