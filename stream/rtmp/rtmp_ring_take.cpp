#include "stream/rtmp/rtmp_ring_take.h"

#include "foundation/loop_list_buffer.h"

RING_TAKE_RESULT TakeRingSample(CLoopListBuffer *pRing, PSAMPLE pSample, ULONG lCapacity)
{
    if (pRing->GetBounded(pSample, lCapacity, true))
        return RING_TAKEN;
    // The ring was empty or its oldest record does not fit. The encoder may
    // have written a record since that look, which must not be taken for one
    // that does not fit: look again. The caller is the only reader, so a
    // record counted now is still the oldest one at the second look.
    if (0 == pRing->GetSampleCount())
        return RING_EMPTY;
    if (pRing->GetBounded(pSample, lCapacity, true))
        return RING_TAKEN;
    pRing->ClearBuffer();
    return RING_CLEARED;
}
