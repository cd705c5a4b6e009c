// Video frames handed to an output at chosen moments, for the late-video
// tests of the per-channel stream and of the card multiplex: frame f is
// stamped f frame periods after frame 0 and given llAtUs after frame 0 was.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

typedef struct tagLateDelivery {
    int nFrame;
    int64_t llAtUs;
    bool bKeyFrame;
} LATE_DELIVERY;

// 25 frames a second.
const int64_t LATE_FRAME_US = 40000;

// Frames nFirst..nLast, each llDelayUs after its own time on the stamps, a
// key frame where nKeyEvery divides the number (0: none).
inline std::vector<LATE_DELIVERY> Steady(int nFirst, int nLast, int64_t llDelayUs, int nKeyEvery = 0)
{
    std::vector<LATE_DELIVERY> vec;
    for (int f = nFirst; f <= nLast; ++f)
        vec.push_back({f, f * LATE_FRAME_US + llDelayUs, nKeyEvery > 0 && 0 == f % nKeyEvery});
    return vec;
}

template <typename T> std::vector<T> Join(std::initializer_list<std::vector<T>> parts)
{
    std::vector<T> vec;
    for (const std::vector<T> &part : parts)
        vec.insert(vec.end(), part.begin(), part.end());
    return vec;
}

// The frame numbers nFirst..nLast.
inline std::vector<int> Frames(int nFirst, int nLast)
{
    std::vector<int> vec;
    for (int f = nFirst; f <= nLast; ++f)
        vec.push_back(f);
    return vec;
}
