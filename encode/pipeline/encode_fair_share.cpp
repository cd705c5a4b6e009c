/*
 * Per-channel counts of kept and lost pictures in a previous and a current window, all under one
 * mutex. Each TakePicture rolls every active channel's windows to the caller's clock and finds the
 * lowest kept share among channels that lose pictures. It passes the caller over when its own
 * share exceeds that by the margin.
 */
#include "encode/pipeline/encode_fair_share.h"

CEncodeFairShare::CEncodeFairShare() : m_aShare() {}

void CEncodeFairShare::Roll(SHARE *pShare, uint64_t nNowUs)
{
    if (!pShare->bActive) {
        *pShare = SHARE();
        pShare->bActive = true;
        pShare->nWindowStartUs = nNowUs;
        return;
    }
    // A clock reading before the window start counts as no time passed.
    const uint64_t nElapsedUs = nNowUs > pShare->nWindowStartUs ? nNowUs - pShare->nWindowStartUs : 0;
    if (nElapsedUs < FAIR_SHARE_WINDOW_US)
        return;
    // Within two windows, the current counts become the previous ones and the start moves by
    // exactly one window, so start 0 and now 1.4 s gives start 1 s. After a longer gap, both
    // counts are stale and the window restarts at now.
    const bool bNext = nElapsedUs < 2 * FAIR_SHARE_WINDOW_US;
    pShare->anKept[0] = bNext ? pShare->anKept[1] : 0;
    pShare->anLost[0] = bNext ? pShare->anLost[1] : 0;
    pShare->anKept[1] = 0;
    pShare->anLost[1] = 0;
    pShare->nWindowStartUs = bNext ? pShare->nWindowStartUs + FAIR_SHARE_WINDOW_US : nNowUs;
}

bool CEncodeFairShare::GetLosingShare(const SHARE &share, double *pdKept)
{
    const uint64_t nKept = static_cast<uint64_t>(share.anKept[0]) + share.anKept[1];
    const uint64_t nLost = static_cast<uint64_t>(share.anLost[0]) + share.anLost[1];
    if (!share.bActive || nLost == 0 || nKept + nLost < FAIR_SHARE_MIN_PICTURES)
        return false;
    *pdKept = static_cast<double>(nKept) / static_cast<double>(nKept + nLost);
    return true;
}

bool CEncodeFairShare::TakePicture(int nChannel, uint64_t nLate, uint64_t nNowUs)
{
    if (nChannel < 0 || nChannel >= MAX_CHANNELS || !m_bEnabled.load())
        return false;
    std::lock_guard<std::mutex> lock(m_Mutex);
    SHARE &own = m_aShare[nChannel];
    Roll(&own, nNowUs);
    own.anLost[1] += static_cast<uint32_t>(nLate);
    double dWorst = 1.0;
    for (SHARE &share : m_aShare) {
        double dKept = 0;
        if (share.bActive) {
            Roll(&share, nNowUs);
            if (GetLosingShare(share, &dKept) && dKept < dWorst)
                dWorst = dKept;
        }
    }
    // The worst off is never above itself: it keeps every picture it gets.
    double dOwn = 0;
    // With a worst share of 0.5 the bound is 0.55. A channel keeping 0.56 passes over; one keeping
    // 0.54 encodes.
    const bool bPassOver = GetLosingShare(own, &dOwn) && dOwn > dWorst * (1.0 + FAIR_SHARE_MARGIN);
    // A passed-over picture counts as lost, pulling the channel's share down toward the worst.
    ++(bPassOver ? own.anLost[1] : own.anKept[1]);
    return bPassOver;
}

void CEncodeFairShare::Leave(int nChannel)
{
    if (nChannel < 0 || nChannel >= MAX_CHANNELS)
        return;
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_aShare[nChannel] = SHARE();
}

CEncodeFairShare &GetEncodeFairShare()
{
    static CEncodeFairShare s_FairShare;
    return s_FairShare;
}
