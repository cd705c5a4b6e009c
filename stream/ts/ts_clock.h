// Monotonic time for the stream senders' timeouts, the RTP time stamp and the
// program clock of the per-channel transport stream.
#pragma once

#include <cstdint>
#include <ctime>

inline int64_t MonotonicUs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

inline int64_t MonotonicMs()
{
    return MonotonicUs() / 1000;
}

inline void SleepMs(int nMs)
{
    timespec ts;
    ts.tv_sec = nMs / 1000;
    ts.tv_nsec = static_cast<long>(nMs % 1000) * 1000000L;
    nanosleep(&ts, nullptr);
}

// A source of microseconds for the program clock; MonotonicUs in service.
typedef int64_t (*PFN_CLOCK_US)();
