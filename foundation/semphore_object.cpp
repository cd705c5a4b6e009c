/*
 * Wraps an unnamed POSIX semaphore, not shared between processes, with a starting count of 0;
 * failures are only printed through DIAG_PRINTF, never returned.
 */
#include "foundation/semphore_object.h"

#include "foundation/diag.h"

#include <cerrno>

CSemphoreObject::CSemphoreObject()
{
    if (0 != sem_init(&m_semphore, 0, 0))
        DIAG_PRINTF("%s:%d   Error: Init semphore object failed!", __FILE__, __LINE__);
}

CSemphoreObject::~CSemphoreObject()
{
    if (0 != sem_destroy(&m_semphore))
        DIAG_PRINTF("%s:%d   Error: Destory semphore object failed!", __FILE__, __LINE__);
}

void CSemphoreObject::WaitSemphore()
{
    int nRet = 0;
    do {
        nRet = sem_wait(&m_semphore);
    } while (0 != nRet && EINTR == errno);
    if (0 != nRet)
        DIAG_PRINTF("%s:%d   Error: wait semphore failed, error code is %d.", __FILE__, __LINE__, nRet);
}

void CSemphoreObject::PostSemphore()
{
    const int nRet = sem_post(&m_semphore);
    if (0 != nRet)
        DIAG_PRINTF("%s:%d   Error: post semphore failed, error code is %d.", __FILE__, __LINE__, nRet);
}
