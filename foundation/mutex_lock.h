// A plain (non-recursive) mutex and its scoped holder.
#pragma once

#include <pthread.h>

class CMutexLock
{
public:
    CMutexLock();
    ~CMutexLock();

    void Lock();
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
