// What each slot of a multiplex round carries. A round has C slots; slot i
// carries the packet kind that value perm[i] of a random permutation of
// 0..C-1 (drawn once per run) stands for. The values are shared out at the
// start of every round: first one range per stream (the video of each
// program, then the audio of each program) as long as the packets its pool
// holds, then one PMT per program, three SDT slots and one PAT; the rest are
// null packets. When the pools hold more than the round has room for, every
// stream's share is scaled down to fit and the values left over carry the
// first program's video.
#pragma once

#include <vector>

// Fills *pvecPerm with a random permutation of 0..nCount-1: for i = 0..C-1
// value a = pfnRand() modulo (C - i) among those left is taken and the last
// value left moves into its place.
void GenSendTSPermutation(unsigned int nCount, std::vector<unsigned int> *pvecPerm, int (*pfnRand)());

enum SEND_TS_SLOT_KIND : int {
    SEND_TS_SLOT_STREAM = 0, // index: stream 0..2N-1
    SEND_TS_SLOT_PMT = 1,    // index: program 0..N-1
    SEND_TS_SLOT_SDT = 2,
    SEND_TS_SLOT_PAT = 3,
    SEND_TS_SLOT_NULL = 4,
};

class CSendTSPickRange
{
  public:
    CSendTSPickRange();

    // A round of nCount slots for nPrograms programs (2 x nPrograms streams).
    void SetRound(unsigned int nCount, int nPrograms);
    // Shares the values out for the packets waiting per stream (2N counts).
    void GenRandomPickrange(const unsigned int *pnCounts);
    // The kind value v stands for, and its stream or program index.
    SEND_TS_SLOT_KIND GetSlotKind(unsigned int v, int *pnIndex) const;

    // Packets the pools held at the last sharing.
    unsigned int GetPackSum() const { return m_nPackSum; }
    // Whether the last sharing scaled the streams down.
    bool IsScaled() const { return m_bScaled; }
    unsigned int GetShare(int nStream) const;
    int GetStreamCount() const { return m_nStreams; }

  private:
    unsigned int m_nCount;
    int m_nPrograms;
    int m_nStreams;
    unsigned int m_nPackSum;
    bool m_bScaled;
    // End (exclusive) of each range: the streams, the PMTs, the SDT slots and
    // the PAT, in value order.
    std::vector<unsigned int> m_vecRangeEnd;
};
