// First-in-first-out ring of tagSample records (26-byte header plus payload)
// stored back to back in one fixed byte area; one writer thread and any number
// of reader threads may use a ring at once.
#pragma once

#include "foundation/mutex_lock.h"
#include "foundation/values.h"

#include <atomic>

class CWakeSignal;

// The usual ring size: 10 MiB.
const ULONG NLOOPBUF_SIZE = 10485760;
// Bytes read from a ring are given back to the system in steps of at least
// this many (and at each wrap of the head): the ring keeps its size, but
// only its records, and at most one step more, stay in memory.
const ULONG LOOPBUF_RELEASE_STEP = 262144;

class CLoopListBuffer
{
public:
    explicit CLoopListBuffer(ULONG lBufSize);
    virtual ~CLoopListBuffer();

    // Appends one record. A null sample is accepted and stores nothing. False
    // when the ring has no room, when the record (26 bytes plus payload) is not
    // smaller than the ring, and for an empty payload: a zero length word marks
    // the ring's wrap-around and cannot be stored as a record.
    bool Write(PSAMPLE pSample);

    // Copies the oldest record whole (header and payload) into pGetSample and
    // removes it when bGetSampleFromBuffer is true (otherwise a peek). For
    // callers whose buffer holds the largest record they will ever see.
    bool Get(PSAMPLE pGetSample, bool bGetSampleFromBuffer);

    // As Get, for a caller's buffer of lCapacity bytes (header included): a
    // record that does not fit is refused and stays in the ring.
    bool GetBounded(PSAMPLE pGetSample, ULONG lCapacity, bool bGetSampleFromBuffer);

    int GetSampleCount();
    // Empties the ring (its area is left as it is).
    void ClearBuffer();
    // Channel index 0 to 7, shown as 1 to 8 in the diagnostics.
    void SetIndex(int nIndex);
    // A reader's signal, notified after every stored record (null: none).
    // Set and cleared under the ring's lock, under which Write notifies, so
    // that the reader may destroy its signal once it has cleared it.
    void SetWriteSignal(CWakeSignal *pSignal);

protected:
    BYTE *m_pabyBuffer;
    ULONG m_lHead;
    ULONG m_lRear;
    int m_nSampleCount;
    ULONG m_lBufferSize;
    CMutexLock m_mutex;
    std::atomic<int> m_nIndex;
    CWakeSignal *m_pWriteSignal;

private:
    // Start of the bytes read but still in memory.
    ULONG m_lReleasedTo;

    CLoopListBuffer(const CLoopListBuffer &) = delete;
    CLoopListBuffer &operator=(const CLoopListBuffer &) = delete;

    ULONG LengthWordAt(ULONG lOffset) const;
    // Gives the pages of the bytes read since the last release back to the
    // system (bHeadWrapped: the head has just gone back to offset 0).
    void ReleaseConsumed(bool bHeadWrapped);
    // Releases the whole pages within [lFrom, lTo); returns the offset of the
    // page boundary it stopped at, or lFrom when there was no whole page.
    ULONG ReleasePages(ULONG lFrom, ULONG lTo);
    bool Store(PSAMPLE pSample);
    bool ReadOldest(const char *pszFunction, PSAMPLE pGetSample, ULONG lCapacity, bool bGetSampleFromBuffer);
};
