/*
 * A flag and a counter: Request counts, then raises the flag, and Take lowers the flag and returns
 * it.
 */
#include "foundation/key_frame_request.h"

void CKeyFrameRequest::Request()
{
    m_nRequests.fetch_add(1, std::memory_order_relaxed);
    m_bWanted.store(true, std::memory_order_release);
}

bool CKeyFrameRequest::Take()
{
    return m_bWanted.exchange(false, std::memory_order_acq_rel);
}
