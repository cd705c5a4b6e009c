#include "foundation/loop_list_buffer.h"

#include "foundation/diag.h"
#include "foundation/memory_pages.h"
#include "foundation/wake_signal.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

CLoopListBuffer::CLoopListBuffer(ULONG lBufSize)
    : m_pabyBuffer(nullptr)
    , m_lHead(0)
    , m_lRear(0)
    , m_nSampleCount(0)
    , m_lBufferSize(lBufSize)
    , m_nIndex(0)
    , m_pWriteSignal(nullptr)
    , m_lReleasedTo(0)
{
    // Not zero-filled: a reader reads only what the writer stored (records,
    // and the wrap marker written at the wrap), so the area's pages are
    // touched as the records come, not all at creation.
    if (lBufSize > 0)
        m_pabyBuffer = new (std::nothrow) BYTE[lBufSize];
    if (nullptr == m_pabyBuffer)
        m_lBufferSize = 0;
}

CLoopListBuffer::~CLoopListBuffer()
{
    delete[] m_pabyBuffer;
    m_pabyBuffer = nullptr;
}

ULONG CLoopListBuffer::LengthWordAt(ULONG lOffset) const
{
    ULONG lLength = 0;
    std::memcpy(&lLength, m_pabyBuffer + lOffset, sizeof(lLength));
    return lLength;
}

bool CLoopListBuffer::Write(PSAMPLE pSample)
{
    if (nullptr == pSample)
        return true;

    CAutoLock lock(m_mutex);
    if (!Store(pSample))
        return false;
    if (m_pWriteSignal)
        m_pWriteSignal->Notify();
    return true;
}

void CLoopListBuffer::SetWriteSignal(CWakeSignal *pSignal)
{
    CAutoLock lock(m_mutex);
    m_pWriteSignal = pSignal;
}

bool CLoopListBuffer::Store(PSAMPLE pSample)
{
    if (nullptr == m_pabyBuffer)
        return false;

    const ULONG lSampleLength = pSample->lSampleLength;
    if (0 == lSampleLength) {
        DIAG_PRINTF("%s:%d ch%d empty sample refused\n", "Write", __LINE__, m_nIndex + 1);
        return false;
    }
    // Compared in two steps so that a huge length cannot wrap the sum around.
    const ULONG lSize = SAMPLE_HEADER_SIZE + lSampleLength;
    if (lSampleLength >= m_lBufferSize || lSize >= m_lBufferSize) {
        DIAG_PRINTF("%s:%d ch%d lSize (%lu) >= m_lBufferSize (%lu)  lSampleLength = %lu \n", "Write", __LINE__,
                    m_nIndex + 1, lSize, m_lBufferSize, lSampleLength);
        return false;
    }

    if (m_lRear < m_lHead) {
        // At least one byte stays free, so the rear never catches up with the head.
        if (m_lRear + lSize >= m_lHead)
            return false;
    } else if (m_lBufferSize - m_lRear < lSize) {
        // Wrap: a zero length word from the old rear on tells the reader that
        // the next record starts at offset 0.
        std::memset(m_pabyBuffer + m_lRear, 0, m_lBufferSize - m_lRear);
        if (lSize >= m_lHead)
            return false;
        m_lRear = 0;
    }

    std::memcpy(m_pabyBuffer + m_lRear, pSample, lSize);
    m_lRear += lSize;
    ++m_nSampleCount;
    return true;
}

bool CLoopListBuffer::Get(PSAMPLE pGetSample, bool bGetSampleFromBuffer)
{
    return ReadOldest("Get", pGetSample, std::numeric_limits<ULONG>::max(), bGetSampleFromBuffer);
}

bool CLoopListBuffer::GetBounded(PSAMPLE pGetSample, ULONG lCapacity, bool bGetSampleFromBuffer)
{
    return ReadOldest("GetBounded", pGetSample, lCapacity, bGetSampleFromBuffer);
}

bool CLoopListBuffer::ReadOldest(const char *pszFunction, PSAMPLE pGetSample, ULONG lCapacity,
                                 bool bGetSampleFromBuffer)
{
    (void)pszFunction; // named only in the diagnostic lines
    if (nullptr == pGetSample)
        return false;

    CAutoLock lock(m_mutex);
    if (0 == m_nSampleCount)
        return false;
    if (nullptr == m_pabyBuffer) {
        DIAG_PRINTF("%s:%d ch%d NULL == m_pabyBuffer\n", pszFunction, __LINE__, m_nIndex + 1);
        return false;
    }

    ULONG lOffset = m_lHead;
    ULONG lLength = 0;
    if (m_lHead < m_lRear) {
        const ULONG lStored = m_lRear - m_lHead;
        if (lStored >= SAMPLE_HEADER_SIZE)
            lLength = LengthWordAt(m_lHead);
        if (lStored < SAMPLE_HEADER_SIZE || lLength > lStored - SAMPLE_HEADER_SIZE) {
            DIAG_PRINTF("%s:%d ch%d m_lRear(%lu) - m_lHead(%lu) < lSize(%lu)\n", pszFunction, __LINE__,
                        m_nIndex + 1, m_lRear, m_lHead, SAMPLE_HEADER_SIZE + lLength);
            return false;
        }
    } else {
        // The rear has wrapped: the oldest record is at the head unless the
        // head has reached the wrap marker (or too little room for a header).
        const ULONG lToEnd = m_lBufferSize - m_lHead;
        if (lToEnd >= SAMPLE_HEADER_SIZE)
            lLength = LengthWordAt(m_lHead);
        if (lToEnd < SAMPLE_HEADER_SIZE || 0 == lLength || lLength > lToEnd - SAMPLE_HEADER_SIZE) {
            lOffset = 0;
            lLength = LengthWordAt(0);
            if (lLength >= m_lBufferSize || SAMPLE_HEADER_SIZE + lLength >= m_lBufferSize) {
                DIAG_PRINTF("%s:%d ch%d lSize(%lu) >= m_lBufferSize(%lu)\n", pszFunction, __LINE__,
                            m_nIndex + 1, SAMPLE_HEADER_SIZE + lLength, m_lBufferSize);
                return false;
            }
            if (m_lRear < SAMPLE_HEADER_SIZE + lLength) {
                DIAG_PRINTF("%s:%d ch%d m_lRear(%lu) < lSize(%lu)\n", pszFunction, __LINE__, m_nIndex + 1,
                            m_lRear, SAMPLE_HEADER_SIZE + lLength);
                return false;
            }
        }
    }

    const ULONG lSize = SAMPLE_HEADER_SIZE + lLength;
    if (lSize > lCapacity) {
        DIAG_PRINTF("%s:%d ch%d lSize(%lu) > capacity(%lu)\n", pszFunction, __LINE__, m_nIndex + 1, lSize,
                    lCapacity);
        return false;
    }
    std::memcpy(static_cast<void *>(pGetSample), m_pabyBuffer + lOffset, lSize);
    if (bGetSampleFromBuffer) {
        --m_nSampleCount;
        const bool bWrapped = lOffset != m_lHead;
        m_lHead = lOffset + lSize;
        ReleaseConsumed(bWrapped);
    }
    return true;
}

void CLoopListBuffer::ReleaseConsumed(bool bHeadWrapped)
{
    // The head has passed every byte from m_lReleasedTo on, but the writer
    // may have filled some of them again since: only the free part of the
    // area, from the rear up to the head, goes.
    if (bHeadWrapped) {
        // The rear is at or past the new head: free from it to the end.
        ReleasePages(std::max(m_lReleasedTo, m_lRear), m_lBufferSize);
        m_lReleasedTo = 0;
    }
    if (m_lHead - m_lReleasedTo >= LOOPBUF_RELEASE_STEP) {
        const ULONG lFrom = m_lRear < m_lHead ? std::max(m_lReleasedTo, m_lRear) : m_lReleasedTo;
        m_lReleasedTo = ReleasePages(lFrom, m_lHead); // never before lFrom
    }
}

ULONG CLoopListBuffer::ReleasePages(ULONG lFrom, ULONG lTo)
{
    // Released pages read back as zeros, so a wrap marker there still reads as one.
    return static_cast<ULONG>(ReleaseWholePages(m_pabyBuffer + lFrom, m_pabyBuffer + lTo) - m_pabyBuffer);
}

int CLoopListBuffer::GetSampleCount()
{
    CAutoLock lock(m_mutex);
    return m_nSampleCount;
}

void CLoopListBuffer::ClearBuffer()
{
    // With the head and rear at the start, nothing behind them is read
    // before it is written again: the old bytes go back to the system.
    CAutoLock lock(m_mutex);
    if (m_pabyBuffer)
        ReleasePages(0, m_lBufferSize);
    m_lHead = 0;
    m_lRear = 0;
    m_lReleasedTo = 0;
    m_nSampleCount = 0;
}

void CLoopListBuffer::SetIndex(int nIndex)
{
    m_nIndex = nIndex;
}
