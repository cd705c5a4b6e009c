/*
 * Runs one multiplex session slot by slot. StartRun fixes the programs, the permutation, the table
 * counters and the clocks. Each round, GenRandomPickrange then shares the values out from the
 * pools, and WriteRound fills the C slots in permutation order. m_llBytePos grows by one packet
 * per slot, null slots included, so every may-leave test and PCR decision sees the output position
 * the packet will take.
 */
#include "stream/mux/send_ts_round.h"

#include "foundation/diag.h"
#include "stream/mux/send_ts_rules.h"
#include "stream/mux/ts_buffer.h"

#include <algorithm>
#include <cstring>

CSendTSRound::CSendTSRound() : m_nCount(0), m_nPATCounter(0), m_nSDTCounter(0), m_llBytePos(0)
{
}

void CSendTSRound::StartRun(const QVector<tagSendTSChannelInfo> &vecPrograms, unsigned int nCount,
                            const MUX_START_PID &startPID, int (*pfnRand)(), double dPlayRateBps, bool bPCROnVideo)
{
    std::vector<int> vecPCRPIDs;
    for (const tagSendTSChannelInfo &program : vecPrograms) {
        // E.g. channel index 3 with a video start PID of 256 gives 260; each program gets -1
        // instead when bPCROnVideo is false.
        vecPCRPIDs.push_back(bPCROnVideo ? static_cast<int>(startPID.nVideoStartPID) + 2 * (program.nChannelIndex - 1)
                                         : -1);
    }
    m_Clocks.StartRun(dPlayRateBps, vecPCRPIDs);
    m_llBytePos = 0;
    m_vecPrograms = vecPrograms;
    m_nCount = nCount;
    GenSendTSPermutation(nCount, &m_vecPerm, pfnRand);
    m_PickRange.SetRound(nCount, vecPrograms.size());
    m_TSTable = CTSTable();
    m_TSTable.SetStartPID(startPID);
    m_nPATCounter = 0;
    m_nSDTCounter = 0;
    m_vecPMTCounter.assign(static_cast<size_t>(vecPrograms.size()), 0);
    m_vecStreamCounter.assign(static_cast<size_t>(2 * vecPrograms.size()), -1);
}

int CSendTSRound::GetStreamPool(int nStream) const
{
    const int nPrograms = m_vecPrograms.size();
    if (nStream < nPrograms)
        return m_vecPrograms[nStream].nChannelIndex - 1;
    return m_vecPrograms[nStream - nPrograms].nChannelIndex - 1 + TS_AUDIO_POOL_OFFSET;
}

unsigned int CSendTSRound::GenRandomPickrange(CTSBuffer *pTSBuffer)
{
    std::vector<unsigned int> vecCounts(static_cast<size_t>(m_PickRange.GetStreamCount()), 0);
    uint64_t nWaitingSum = 0;
    unsigned char abyHead[MUX_PACKET_SIZE];
    // Without pools the loop does not run and every count stays 0, so the round shares out only
    // tables and nulls.
    for (int j = 0; j < m_PickRange.GetStreamCount() && nullptr != pTSBuffer; ++j) {
        const int nPool = GetStreamPool(j);
        const unsigned int nWaiting = pTSBuffer->GetSampleCount(nPool);
        nWaitingSum += nWaiting;
        // A stream whose next packet has to wait takes no share of the
        // round: its slots would go out as null packets while the other
        // programs' packets wait for room.
        if (nWaiting > 0 && pTSBuffer->PeekTSPacket(nPool, abyHead) && MayLeave(pTSBuffer, j, abyHead))
            vecCounts[static_cast<size_t>(j)] = nWaiting;
    }
    m_PickRange.GenRandomPickrange(vecCounts.data());
    // nWaitingSum also counts packets that may not leave yet, so the overfill checks see the whole
    // backlog even when the shares are smaller.
    return static_cast<unsigned int>(std::min<uint64_t>(nWaitingSum, UINT32_MAX));
}

bool CSendTSRound::MayLeave(CTSBuffer *pTSBuffer, int nStream, const unsigned char *pHead) const
{
    // A PES too far ahead of its program's clock waits in its pool, and so
    // does a new time base's announcement while the old base's audio has
    // not gone yet.
    const int nProgram = nStream % m_vecPrograms.size();
    return pTSBuffer->MayLeaveInTimeBaseOrder(GetStreamPool(nStream), pHead) &&
           m_Clocks.MayLeave(nProgram, pHead, m_llBytePos);
}

uint64_t CSendTSRound::GetDropCount(CTSBuffer *pTSBuffer) const
{
    uint64_t nDrops = 0;
    for (int j = 0; j < m_PickRange.GetStreamCount() && nullptr != pTSBuffer; ++j)
        nDrops += pTSBuffer->GetDropCount(GetStreamPool(j));
    return nDrops;
}

void CSendTSRound::FollowContinuity(int nStream, const unsigned char *pPacket)
{
#if DIAG_ENABLED
    int &nLast = m_vecStreamCounter[static_cast<size_t>(nStream)];
    // The continuity counter is the low four bits of the fourth header byte; after 15 the expected
    // value wraps to 0.
    const int nFound = pPacket[3] & 0x0F;
    const int nExpected = (nLast + 1) & 0x0F;
    if (nLast >= 0 && nFound != nExpected)
        DIAG_PRINTF("send ts continue index = %d  %d, %d \n", nStream, nExpected, nFound);
    nLast = nFound;
#else
    (void)nStream;
    (void)pPacket;
#endif
}

bool CSendTSRound::BuildPacket(CTSBuffer *pTSBuffer, unsigned int v, unsigned char *pPacket)
{
    int nIndex = 0;
    switch (m_PickRange.GetSlotKind(v, &nIndex)) {
    case SEND_TS_SLOT_STREAM: {
        // GetTSPacket applies the same test at this slot's byte position, so a packet that was
        // ready at the sharing can still be held back here.
        const MUX_PACKET_JUDGE mayLeave = [this, nIndex, pTSBuffer](const unsigned char *pHead) {
            return MayLeave(pTSBuffer, nIndex, pHead);
        };
        if (nullptr != pTSBuffer && pTSBuffer->GetTSPacket(GetStreamPool(nIndex), pPacket, &mayLeave)) {
            FollowContinuity(nIndex, pPacket);
            return false;
        }
        break; // the pool ran dry or its packet waits: the slot keeps its null packet
    }
    case SEND_TS_SLOT_PMT:
        // When GenPMTTable gives no packet, the slot is written as a null packet below.
        if (m_TSTable.GenPMTTable(pPacket, m_vecPMTCounter[static_cast<size_t>(nIndex)],
                                  m_vecPrograms[nIndex].nChannelIndex - 1))
            return false;
        break;
    case SEND_TS_SLOT_SDT:
        // Between two SDT sections the generator gives a null packet.
        return !m_TSTable.GenSDTTable(pPacket, m_nSDTCounter, m_vecPrograms);
    case SEND_TS_SLOT_PAT:
        m_TSTable.GenPATTable(pPacket, m_nPATCounter, m_vecPrograms);
        return false;
    case SEND_TS_SLOT_NULL:
        break;
    }
    WriteNullPacket(pPacket);
    return true;
}

bool CSendTSRound::CanCarryPCR(unsigned int v) const
{
    int nIndex = 0;
    const SEND_TS_SLOT_KIND enuKind = m_PickRange.GetSlotKind(v, &nIndex);
    // Table slots never give way to a PCR, so every PAT, PMT and SDT slot still carries its table.
    return SEND_TS_SLOT_STREAM == enuKind || SEND_TS_SLOT_NULL == enuKind;
}

SEND_TS_ROUND_BYTES CSendTSRound::WriteRound(CTSBuffer *pTSBuffer, unsigned char *pRing, unsigned long lRingBytes,
                                             unsigned long *plOffset)
{
    SEND_TS_ROUND_BYTES bytes;
    // A missing ring, or one smaller than a packet, writes nothing and leaves both *plOffset and
    // the byte position unchanged.
    if (nullptr == pRing || lRingBytes < MUX_PACKET_SIZE)
        return bytes;
    unsigned char abyPacket[MUX_PACKET_SIZE];
    // Reducing the offset first keeps the writes inside the ring even when the caller passes an
    // offset at or past its end.
    unsigned long lOffset = *plOffset % lRingBytes;
    for (unsigned int i = 0; i < m_nCount; ++i) {
        // Each slot starts from zeros, so no bytes of the previous slot survive a builder that
        // writes only part of the packet.
        std::memset(abyPacket, 0, sizeof(abyPacket));
        // A due PCR found at a table slot waits for the next stream or null slot.
        const int nDueProgram = m_Clocks.GetDueProgram(m_llBytePos);
        if (nDueProgram >= 0 && CanCarryPCR(m_vecPerm[i])) {
            m_Clocks.WritePCRPacket(nDueProgram, m_llBytePos, abyPacket);
            bytes.nPacketBytes += MUX_PACKET_SIZE;
        } else if (BuildPacket(pTSBuffer, m_vecPerm[i], abyPacket)) {
            bytes.nNullBytes += MUX_PACKET_SIZE;
        } else {
            // Only stream and table packets reach OnPacket, with the position of the packet's
            // first byte, since the position advances only afterwards.
            m_Clocks.OnPacket(abyPacket, m_llBytePos);
            bytes.nPacketBytes += MUX_PACKET_SIZE;
        }
        m_llBytePos += MUX_PACKET_SIZE;
        // A packet crossing the ring's end is split: with a 1000-byte ring at offset 900, 100
        // bytes go to 900..999 and 88 to the start, and the offset becomes 88; when it fits, the
        // second copy has length 0.
        const unsigned long lFirst = std::min<unsigned long>(MUX_PACKET_SIZE, lRingBytes - lOffset);
        std::memcpy(pRing + lOffset, abyPacket, lFirst);
        std::memcpy(pRing, abyPacket + lFirst, MUX_PACKET_SIZE - lFirst);
        lOffset = (lOffset + MUX_PACKET_SIZE) % lRingBytes;
    }
    *plOffset = lOffset;
    return bytes;
}
