/*
 * Thin wrappers over one pthread mutex with default attributes. CAutoLock locks in its constructor
 * and unlocks in its destructor. CTryAutoLock unlocks in its destructor only when its trylock at
 * construction succeeded.
 */
#include "foundation/mutex_lock.h"

CMutexLock::CMutexLock()
{
    pthread_mutex_init(&m_Lock, nullptr);
}

CMutexLock::~CMutexLock()
{
    pthread_mutex_destroy(&m_Lock);
}

void CMutexLock::Lock()
{
    pthread_mutex_lock(&m_Lock);
}

bool CMutexLock::TryLock()
{
    return 0 == pthread_mutex_trylock(&m_Lock);
}

void CMutexLock::UnLock()
{
    pthread_mutex_unlock(&m_Lock);
}

CAutoLock::CAutoLock(CMutexLock &mutexLock)
    : m_MutexLock(mutexLock)
{
    m_MutexLock.Lock();
}

CAutoLock::~CAutoLock()
{
    m_MutexLock.UnLock();
}

CTryAutoLock::CTryAutoLock(CMutexLock &mutexLock)
    : m_MutexLock(mutexLock), m_bLocked(mutexLock.TryLock())
{
}

CTryAutoLock::~CTryAutoLock()
{
    if (m_bLocked)
        m_MutexLock.UnLock();
}
