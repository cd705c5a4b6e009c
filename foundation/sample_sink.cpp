/*
 * Guards the one sink pointer with a shared mutex: writes share the lock, and attaching takes it
 * exclusively.
 */
#include "foundation/sample_sink.h"

#include <mutex>

CSampleSinkSlot g_CardMultiplexSink;

void CSampleSinkSlot::Attach(CSampleSink *pSink)
{
    std::unique_lock<std::shared_mutex> lock(m_Mutex);
    m_pSink = pSink;
}

bool CSampleSinkSlot::IsAttached(const CSampleSink *pSink)
{
    std::shared_lock<std::shared_mutex> lock(m_Mutex);
    return m_pSink == pSink;
}
