// The overfill warning of the card multiplex: the operator is warned while
// the programs' pools hold more than the output carries away.
//
// A pool keeps at most its capacity (2000 video, 500 audio packets) and
// drops its oldest packet to take a new one, so the pools of a few programs
// at a high rate never hold 4.5 rounds' worth: there the packets they drop
// are the overfill. A round warns when the pools dropped packets since the
// round before, or hold 4.5 rounds or more; the warning then stays until a
// round finds the backlog gone: every packet waiting in the pools fits into
// that round.
#pragma once

#include <cstdint>

class CSendTSOverfill
{
  public:
    // A run starts without a warning; nDropTotal is what the programs' pools
    // have dropped so far (drops before the run are not its overfill).
    void StartRun(uint64_t nDropTotal);
    // One round of nCount packets whose programs' pools hold nPackSum
    // packets, all of which the round carries when bAllFit, and have dropped
    // nDropTotal packets since they were made. Returns whether it warns.
    bool Round(unsigned int nPackSum, unsigned int nCount, bool bAllFit, uint64_t nDropTotal);

    bool IsWarning() const { return m_bWarning; }
    // Packets the pools dropped between the last round and the one before.
    uint64_t GetRoundDrops() const { return m_nRoundDrops; }

  private:
    bool m_bWarning = false;
    uint64_t m_nDropTotal = 0;
    uint64_t m_nRoundDrops = 0;
};
