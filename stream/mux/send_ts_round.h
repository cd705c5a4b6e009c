// One run of the card multiplex, round by round: the programs, the packets
// per round, the permutation of the slots, the tables with their continuity
// counters, the programs' clocks, and the writing of each round's C packets
// into the card's output ring. Every round carries exactly C packets: a slot
// whose pool has run dry or whose next packet starts a PES too far ahead of
// its program's clock (see CMuxProgramClocks::MayLeave), and an SDT slot
// between two SDT sections, carry a null packet; a stream or null slot that finds a program's PCR due carries
// that program's PCR-only packet instead (a stream's packet then waits in its
// pool for a later slot).
// Used by the sender's thread only.
#pragma once

#include "stream/mux/mux_program_clocks.h"
#include "stream/mux/mux_start_pid.h"
#include "stream/mux/send_ts_pick_range.h"
#include "stream/mux/ts_table.h"

#include <QVector>

#include <cstdint>
#include <vector>

class CTSBuffer;

typedef struct tagSendTSRoundBytes {
    uint64_t nPacketBytes = 0; // stream and table packets
    uint64_t nNullBytes = 0;   // null packets
} SEND_TS_ROUND_BYTES, *PSEND_TS_ROUND_BYTES;

class CSendTSRound
{
  public:
    CSendTSRound();

    // Starts a run: the programs in channel order, nCount packets per round,
    // the start PIDs, a fresh permutation drawn with pfnRand, the table
    // counters and the SDT cycle from 0, and the programs' clocks at the
    // card's play rate (bit/s) when bPCROnVideo (the multiplex writes the
    // PCRs on the video PIDs; else the card carries the program clock).
    void StartRun(const QVector<tagSendTSChannelInfo> &vecPrograms, unsigned int nCount, const MUX_START_PID &startPID,
                  int (*pfnRand)(), double dPlayRateBps = 0, bool bPCROnVideo = false);

    // Shares the round out by the packets waiting in the pools (none without
    // pools; none for a pool whose next packet may not leave yet); returns
    // the packets waiting in all the programs' pools.
    unsigned int GenRandomPickrange(CTSBuffer *pTSBuffer);
    // Whether the last sharing found room in the round for every packet
    // waiting that may leave (no stream scaled down).
    bool IsAllWaitingCarried() const { return !m_PickRange.IsScaled(); }
    // Packets the programs' pools have dropped to make room (0 without
    // pools).
    uint64_t GetDropCount(CTSBuffer *pTSBuffer) const;

    // Writes the round's packets into the ring of lRingBytes from *plOffset
    // on, a packet that reaches the end continuing at its start; *plOffset
    // follows. The pools may be missing (every stream slot then null).
    SEND_TS_ROUND_BYTES WriteRound(CTSBuffer *pTSBuffer, unsigned char *pRing, unsigned long lRingBytes,
                                   unsigned long *plOffset);

    unsigned int GetPacketCount() const { return m_nCount; }
    // Bytes written in this run.
    uint64_t GetBytePosition() const { return m_llBytePos; }

  private:
    // The pool of stream j: video of program j, then audio of program j - N.
    int GetStreamPool(int nStream) const;
    // Whether pHead, the next packet of stream nStream, may go out at the
    // round's byte position (see CMuxProgramClocks::MayLeave and
    // CTSBuffer::MayLeaveInTimeBaseOrder).
    bool MayLeave(CTSBuffer *pTSBuffer, int nStream, const unsigned char *pHead) const;
    // Builds slot v's packet; true for a null packet.
    bool BuildPacket(CTSBuffer *pTSBuffer, unsigned int v, unsigned char *pPacket);
    // Whether slot v may carry a PCR-only packet: a stream or null slot.
    bool CanCarryPCR(unsigned int v) const;
    // The diagnostic configuration follows each stream's continuity counter.
    void FollowContinuity(int nStream, const unsigned char *pPacket);

    QVector<tagSendTSChannelInfo> m_vecPrograms;
    unsigned int m_nCount;
    std::vector<unsigned int> m_vecPerm;
    CSendTSPickRange m_PickRange;
    CTSTable m_TSTable;
    int m_nPATCounter;
    int m_nSDTCounter;
    std::vector<int> m_vecPMTCounter;
    // Last continuity counter seen per stream, -1 before the first packet.
    std::vector<int> m_vecStreamCounter;
    CMuxProgramClocks m_Clocks;
    uint64_t m_llBytePos;
};
