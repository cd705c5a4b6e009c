// The send thread of the multiplex sender: one round whenever the card's
// output ring has room for it, a wait otherwise.
#include "stream/mux/send_ts.h"

#include "capture/ts_capture_device.h"
#include "foundation/diag.h"
#include "foundation/globals.h"
#include "foundation/thread_priority.h"
#include "stream/mux/send_ts_clock.h"
#include "stream/mux/send_ts_round.h"
#include "stream/mux/ts_buffer.h"

// Thread entry point: pArg is the CSendTS whose loop runs on this thread. A null argument returns
// at once, and the result is always nullptr.
void *CSendTS::SendTSThread(void *pArg)
{
    CSendTS *pThis = static_cast<CSendTS *>(pArg);
    if (nullptr != pThis)
        pThis->RunSendTS();
    return nullptr;
}

// Each pass reads the card's read position in the output ring and writes one round only when the
// free units hold a whole round. It then waits a time derived from the room left. The loop checks
// m_bStartSendTS only between passes, so a stop can take up to one wait to be seen.
void CSendTS::RunSendTS()
{
    // The card plays on whatever this thread does: on a machine whose
    // encoders take every core it must still write its rounds before the
    // card's ring runs dry.
    if (!RaiseTimingThread())
        DIAG_PRINTF("multiplex send thread keeps the encoders' priority\n");
    CTSCaptureDevice *pDevice = g_pTSCaptureDevice;
    // Computed once from m_nTSPacketSendCount at thread start, so the room check keeps the size of
    // that moment even though each round reads the count again.
    const int nRoundUnits = GetRoundUnits(m_nTSPacketSendCount);
    while (m_bStartSendTS.load()) {
        unsigned int nWaitMs = SEND_TS_ROUND_MS;
        const int nCardUnit = pDevice->GetTSPoint();
        if (nCardUnit >= 0 && nCardUnit < SEND_TS_RING_UNITS) {
            // The write position is the byte offset of m_pDestMem into the ring; free units lie
            // between it and the card's unit.
            int nFreeUnits = GetRingFreeUnits(nCardUnit, static_cast<unsigned long>(m_pDestMem - m_pTSbase));
            if (IsRoundRoomAvailable(nFreeUnits, nRoundUnits)) {
                RunSendTSRound(pDevice);
                // Measured again because the round has advanced m_pDestMem, so the wait reflects
                // the room left after it.
                nFreeUnits = GetRingFreeUnits(nCardUnit, static_cast<unsigned long>(m_pDestMem - m_pTSbase));
            }
            nWaitMs = GetSendTSWaitMs(nFreeUnits, nRoundUnits, m_dTSOutputRateMbps);
        } else {
            // Without the card's position nothing can be written safely.
            DIAG_PRINTF("%s:%d  card position %d unknown, round skipped\n", __FUNCTION__, __LINE__, nCardUnit);
        }
        // A computed wait of 0 starts the next pass at once.
        if (nWaitMs > 0)
            m_pClock->WaitMs(nWaitMs);
    }
}

// Order matters: the round size, the stat-mux raise, the overfill verdict, a possible pool clear,
// the ring write, the stat-mux lowering from the null share, then the card is told the new offset
// and the rate meter is fed.
void CSendTS::RunSendTSRound(CTSCaptureDevice *pDevice)
{
    const unsigned int nCount = m_nTSPacketSendCount;
    const unsigned int nPackSum = m_pSendTSRound->GenRandomPickrange(g_pTSBuffer);
    if (m_bIsStatMux.load()) {
        pthread_mutex_lock(&m_QPRegulationMutex);
        // The step depends on this round's pack sum and the one kept in m_nLastLeftPackSum, which
        // the call updates. The coefficient is changed only under m_QPRegulationMutex.
        const double dStep = GetStatMuxIncreaseStep(nPackSum, nCount, &m_nLastLeftPackSum);
        m_dQPRegulationCoeff = ApplyStatMuxIncrease(m_dQPRegulationCoeff, dStep);
        pthread_mutex_unlock(&m_QPRegulationMutex);
    }
    // An overfilled round raises m_nWarnedCount, so the count holds consecutive warned rounds, and
    // a clear round resets it to 0. The button state is signalled every round.
    if (m_Overfill.Round(nPackSum, nCount, m_pSendTSRound->IsAllWaitingCarried(),
                         m_pSendTSRound->GetDropCount(g_pTSBuffer))) {
        ++m_nWarnedCount;
        if (IsOverfillWarning(nPackSum, nCount)) {
            DIAG_PRINTF("m_nWarnedCount = %d ++++++++++++++++++++++++++ warn  packsum(%d) >=4.5*m_nTSPacketSendCount(%d)\n",
                        m_nWarnedCount, nPackSum, nCount);
        } else {
            DIAG_PRINTF("m_nWarnedCount = %d ++++++++++++++++++++++++++ warn  packsum(%d), %llu packets dropped, "
                        "m_nTSPacketSendCount(%d)\n",
                        m_nWarnedCount, nPackSum, static_cast<unsigned long long>(m_Overfill.GetRoundDrops()), nCount);
        }
        emit emitRefreshTSPlaySpeedButtonState(true);
    } else {
        m_nWarnedCount = 0;
        emit emitRefreshTSPlaySpeedButtonState(false);
    }
    // The pools are cleared before WriteRound, so this round is written from whatever ClearPools
    // leaves.
    if (IsOverfillClear(nPackSum, nCount)) {
        DIAG_PRINTF("-------------------- clear buffer packsum(%d) >= 10*m_nTSPacketSendCount(%d) \n", nPackSum, nCount);
        ClearPools();
    }
    // WriteRound reads lOffset as the byte write position and moves it on. m_pDestMem then follows
    // it, and the card gets the same offset as an int.
    unsigned long lOffset = static_cast<unsigned long>(m_pDestMem - m_pTSbase);
    const SEND_TS_ROUND_BYTES bytes = m_pSendTSRound->WriteRound(g_pTSBuffer, m_pTSbase, SEND_TS_RING_BYTES, &lOffset);
    if (m_bIsStatMux.load()) {
        // The step is computed from all bytes written and the null bytes among them, outside the
        // lock; only the update of the coefficient is locked.
        const double dStep = GetStatMuxDecreaseStep(bytes.nPacketBytes + bytes.nNullBytes, bytes.nNullBytes);
        pthread_mutex_lock(&m_QPRegulationMutex);
        m_dQPRegulationCoeff = ApplyStatMuxDecrease(m_dQPRegulationCoeff, dStep);
        pthread_mutex_unlock(&m_QPRegulationMutex);
    }
    m_pDestMem = m_pTSbase + lOffset;
    pDevice->SendTSPacket(static_cast<int>(lOffset));
    double dMeasuredMbps = 0;
    // The rate is signalled only when AddRound reports a finished measurement, together with the
    // configured rate.
    if (m_RateMeter.AddRound(m_pClock->GetNowMs(), bytes.nPacketBytes, &dMeasuredMbps))
        emit emitTSOutputRate(dMeasuredMbps, m_dTSOutputRateMbps);
}
