// A counting semaphore private to the process, starting at 0.
#pragma once

#include <semaphore.h>

class CSemphoreObject
{
public:
    CSemphoreObject();
    ~CSemphoreObject();

    // Waits until the count is above 0 and takes one; an interrupting signal
    // does not end the wait.
    void WaitSemphore();
    void PostSemphore();

private:
    CSemphoreObject(const CSemphoreObject &) = delete;
    CSemphoreObject &operator=(const CSemphoreObject &) = delete;

    sem_t m_semphore;
};
