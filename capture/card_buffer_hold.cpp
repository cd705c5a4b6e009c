/*
 * Keeps a ring of dequeued buffer indices in dequeue order and returns them to the driver from the
 * oldest end. It stops at the first buffer that the keep mask or a reader still needs. Only the
 * reading index is shared with the consumer thread, so only it sits behind a mutex.
 */
#include "capture/card_buffer_hold.h"

void CCardBufferHold::Reset()
{
    m_nFirst = m_nCount = 0;
}

void CCardBufferHold::Hold(unsigned nBuffer)
{
    // The ring has one slot per card buffer; an index arriving while it is full is not recorded.
    if (m_nCount < CARD_CAPTURE_BUFFER_NUM) {
        m_anHeld[(m_nFirst + m_nCount) % CARD_CAPTURE_BUFFER_NUM] = nBuffer;
        ++m_nCount;
    }
}

bool CCardBufferHold::GiveBack(CCardNode &node, uint32_t nKeep)
{
    int nReading;
    {
        // The reading index is copied once, so the whole loop tests against one snapshot even if
        // the consumer releases meanwhile.
        std::lock_guard<std::mutex> lock(m_ReadingMutex);
        nReading = m_nReading;
    }
    // The last one dequeued (the back) always stays.
    while (m_nCount > 1) {
        const int nBuffer = static_cast<int>(m_anHeld[m_nFirst]);
        if ((nKeep & KeepBit(nBuffer)) != 0 || nBuffer == nReading) {
            break;
        }
        m_nFirst = (m_nFirst + 1) % CARD_CAPTURE_BUFFER_NUM;
        --m_nCount;
        // The index leaves the ring before the requeue, so a buffer the driver refuses is no
        // longer held here.
        if (!node.RequeueIndex(static_cast<unsigned>(nBuffer))) {
            return false;
        }
    }
    return true;
}

void CCardBufferHold::SetReading(int nBuffer)
{
    std::lock_guard<std::mutex> lock(m_ReadingMutex);
    m_nReading = nBuffer;
}

bool CCardBufferHold::IsReading()
{
    std::lock_guard<std::mutex> lock(m_ReadingMutex);
    return m_nReading >= 0;
}
