#include "stream/mux/send_ts_overfill.h"

#include "stream/mux/send_ts_rules.h"

void CSendTSOverfill::StartRun(uint64_t nDropTotal)
{
    m_bWarning = false;
    m_nDropTotal = nDropTotal;
    m_nRoundDrops = 0;
}

bool CSendTSOverfill::Round(unsigned int nPackSum, unsigned int nCount, bool bAllFit, uint64_t nDropTotal)
{
    // A smaller total comes from pools made anew: all of theirs are new.
    m_nRoundDrops = nDropTotal >= m_nDropTotal ? nDropTotal - m_nDropTotal : nDropTotal;
    m_nDropTotal = nDropTotal;
    if (m_nRoundDrops > 0 || IsOverfillWarning(nPackSum, nCount))
        m_bWarning = true;
    else if (bAllFit)
        m_bWarning = false;
    return m_bWarning;
}
