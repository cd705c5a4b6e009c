// The writing side of a channel's RTMP video ring: once the ring has refused
// a sample (full), the following samples are dropped up to the next key
// frame, so that the sender never gets a picture whose reference is missing.
#pragma once

#include "foundation/values.h"

#include <atomic>

class CLoopListBuffer;

class CKeyFrameRingWriter
{
public:
    explicit CKeyFrameRingWriter(CLoopListBuffer *pRing);

    // Stores the sample unless it must be dropped; true when stored.
    // FrameType bit 0 marks a key frame.
    bool Write(PSAMPLE pSample);
    // After the ring was emptied: the next sample is stored whatever it is.
    void Reset();
    ULONG GetDroppedCount() const { return m_lDropped; }

private:
    CLoopListBuffer *m_pRing;
    std::atomic<bool> m_bWaitKeyFrame;
    std::atomic<ULONG> m_lDropped;
};
