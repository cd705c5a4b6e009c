// A plain (non-recursive) mutex and its scoped holder.
#pragma once

#include <pthread.h>

class CMutexLock
{
public:
    CMutexLock();
    ~CMutexLock();

    void Lock();
    // Takes the lock only when it is free; true when taken.
    bool TryLock();
    void UnLock();

private:
    CMutexLock(const CMutexLock &) = delete;
    CMutexLock &operator=(const CMutexLock &) = delete;

    pthread_mutex_t m_Lock;
};

// Locks the mutex for the lifetime of the holder.
class CAutoLock
{
public:
    explicit CAutoLock(CMutexLock &mutexLock);
    ~CAutoLock();

private:
    CAutoLock(const CAutoLock &) = delete;
    CAutoLock &operator=(const CAutoLock &) = delete;

    CMutexLock &m_MutexLock;
};

// Takes the mutex for the lifetime of the holder when it is free; IsLocked
// tells whether it was.
class CTryAutoLock
{
public:
    explicit CTryAutoLock(CMutexLock &mutexLock);
    ~CTryAutoLock();
    bool IsLocked() const { return m_bLocked; }

private:
    CTryAutoLock(const CTryAutoLock &) = delete;
    CTryAutoLock &operator=(const CTryAutoLock &) = delete;

    CMutexLock &m_MutexLock;
    const bool m_bLocked;
};
