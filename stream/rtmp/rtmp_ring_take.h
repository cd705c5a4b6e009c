// The RTMP sender's side of a channel's RTMP ring: it takes the oldest
// sample while the channel's encoder keeps writing.
#pragma once

#include "foundation/values.h"

class CLoopListBuffer;

enum RING_TAKE_RESULT {
    RING_TAKEN,   // the oldest sample was removed into the caller's buffer
    RING_EMPTY,   // nothing to take
    RING_CLEARED, // the oldest sample did not fit the caller's buffer: the ring was emptied
};

// Removes the oldest record of pRing into pSample, a buffer of lCapacity
// bytes (header included). A record that does not fit would block the ring
// for good, so the ring is emptied then. For the ring's only reader.
RING_TAKE_RESULT TakeRingSample(CLoopListBuffer *pRing, PSAMPLE pSample, ULONG lCapacity);
