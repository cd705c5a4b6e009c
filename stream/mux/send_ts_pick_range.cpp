/*
 * Maps each slot's permuted value to a packet kind through cumulative range ends. SetRound sizes
 * the end table once per run. GenRandomPickrange rewrites the ends every round, and it must run
 * before GetSlotKind or GetShare, which only read them.
 */
#include "stream/mux/send_ts_pick_range.h"

#include "stream/mux/send_ts_rules.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

// Each taken value is replaced by the last one left, so vecLeft[0..nLeft-1] always holds exactly
// the values not yet taken; e.g. C = 3 with draws 4, 1, 0 takes 4 % 3 = 1, then 1 % 2 = 1 (now
// value 2), then 0, giving 1, 2, 0.
void GenSendTSPermutation(unsigned int nCount, std::vector<unsigned int> *pvecPerm, int (*pfnRand)())
{
    std::vector<unsigned int> vecLeft(nCount);
    std::iota(vecLeft.begin(), vecLeft.end(), 0u);
    pvecPerm->assign(nCount, 0);
    for (unsigned int i = 0; i < nCount; ++i) {
        const unsigned int nLeft = nCount - i;
        const unsigned int a = static_cast<unsigned int>(pfnRand()) % nLeft;
        (*pvecPerm)[i] = vecLeft[a];
        vecLeft[a] = vecLeft[nLeft - 1];
    }
}

CSendTSPickRange::CSendTSPickRange() : m_nCount(0), m_nPrograms(0), m_nStreams(0), m_nPackSum(0), m_bScaled(false)
{
}

void CSendTSPickRange::SetRound(unsigned int nCount, int nPrograms)
{
    m_nCount = nCount;
    m_nPrograms = std::max(nPrograms, 0);
    m_nStreams = 2 * m_nPrograms;
    m_nPackSum = 0;
    m_bScaled = false;
    // One end per stream, one per program, one for the SDT slots and one for the PAT; a negative
    // program count is treated as zero, leaving only the two table ends.
    m_vecRangeEnd.assign(static_cast<size_t>(m_nStreams + m_nPrograms + 2), 0);
}

void CSendTSPickRange::GenRandomPickrange(const unsigned int *pnCounts)
{
    uint64_t nPackSum = 0;
    for (int j = 0; j < m_nStreams; ++j)
        nPackSum += pnCounts[j];
    m_nPackSum = static_cast<unsigned int>(std::min<uint64_t>(nPackSum, UINT32_MAX));
    // Room for the streams: the round less its tables.
    const int64_t nLimit = static_cast<int64_t>(m_nCount) - SEND_TS_FIXED_TABLE_SLOTS - m_nPrograms;
    const uint64_t nRoom = nLimit > 0 ? static_cast<uint64_t>(nLimit) : 0;
    m_bScaled = nPackSum > nRoom;
    uint64_t nEnd = 0;
    size_t k = 0;
    for (int j = 0; j < m_nStreams; ++j) {
        // Scaled shares are floored, so they never sum past nRoom; e.g. 2 programs, 20 slots: room
        // 20 - 4 - 2 = 14, and two videos holding 10 each get 10 * 14 / 20 = 7 each, ends 7 and
        // 14.
        nEnd += m_bScaled ? pnCounts[j] * nRoom / nPackSum : pnCounts[j];
        m_vecRangeEnd[k++] = static_cast<unsigned int>(nEnd);
    }
    // In that example the audio ends stay 14, the PMTs end at 15 and 16, the SDT at 19 and the PAT
    // at 20, so all 20 values are used.
    for (int i = 0; i < m_nPrograms; ++i)
        m_vecRangeEnd[k++] = static_cast<unsigned int>(++nEnd);
    nEnd += SEND_TS_SDT_SLOTS;
    m_vecRangeEnd[k++] = static_cast<unsigned int>(nEnd);
    m_vecRangeEnd[k] = static_cast<unsigned int>(nEnd + 1);
}

SEND_TS_SLOT_KIND CSendTSPickRange::GetSlotKind(unsigned int v, int *pnIndex) const
{
    *pnIndex = 0;
    // upper_bound finds the first range ending after v, so a stream with an empty share (equal
    // ends) is skipped: with ends 3, 3, 5, value 3 lands in the third range.
    const auto it = std::upper_bound(m_vecRangeEnd.begin(), m_vecRangeEnd.end(), v);
    const int k = static_cast<int>(it - m_vecRangeEnd.begin());
    if (k < m_nStreams) {
        *pnIndex = k;
        return SEND_TS_SLOT_STREAM;
    }
    if (k < m_nStreams + m_nPrograms) {
        *pnIndex = k - m_nStreams;
        return SEND_TS_SLOT_PMT;
    }
    if (k == m_nStreams + m_nPrograms)
        return SEND_TS_SLOT_SDT;
    if (k == m_nStreams + m_nPrograms + 1)
        return SEND_TS_SLOT_PAT;
    // Past every range: null packets, or the first program's video when the
    // shares were scaled down.
    if (m_bScaled && m_nStreams > 0)
        return SEND_TS_SLOT_STREAM;
    return SEND_TS_SLOT_NULL;
}

unsigned int CSendTSPickRange::GetShare(int nStream) const
{
    if (nStream < 0 || nStream >= m_nStreams)
        return 0;
    const unsigned int nStart = nStream > 0 ? m_vecRangeEnd[static_cast<size_t>(nStream - 1)] : 0;
    return m_vecRangeEnd[static_cast<size_t>(nStream)] - nStart;
}
