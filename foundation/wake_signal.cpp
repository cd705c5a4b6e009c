/*
 * Guards a counter with a mutex beside a condition variable. Notify raises the counter and wakes
 * every waiter, and WaitChange sleeps until the counter differs from the caller's snapshot.
 */
#include "foundation/wake_signal.h"

#include <chrono>

uint64_t CWakeSignal::Count() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_nCount;
}

void CWakeSignal::Notify()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        ++m_nCount;
    }
    m_Cond.notify_all();
}

bool CWakeSignal::WaitChange(uint64_t nSeen, int64_t nTimeoutUs)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // A zero or negative timeout only checks the count once, without sleeping.
    return m_Cond.wait_for(lock, std::chrono::microseconds(nTimeoutUs > 0 ? nTimeoutUs : 0),
                           [this, nSeen] { return m_nCount != nSeen; });
}
