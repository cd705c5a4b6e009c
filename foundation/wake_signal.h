// Lets a thread wait for work another thread announces, instead of polling
// with short sleeps. The announcer calls Notify for every piece of work; the
// waiter reads Count() before it looks for work and, finding none, waits for
// the count to move: work announced in between is never missed. Every wait is
// bounded, so the waiter keeps checking its stop flag.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class CWakeSignal
{
  public:
    CWakeSignal() = default;
    CWakeSignal(const CWakeSignal &) = delete;
    CWakeSignal &operator=(const CWakeSignal &) = delete;

    uint64_t Count() const;
    void Notify();
    // Waits until the count differs from nSeen, at most nTimeoutUs. True when
    // it moved.
    bool WaitChange(uint64_t nSeen, int64_t nTimeoutUs);

  private:
    mutable std::mutex m_Mutex;
    std::condition_variable m_Cond;
    uint64_t m_nCount = 0;
};
