// The window's POSIX threads: an id of 0 means no thread.
#pragma once

#include <pthread.h>

#include <functional>

// Creates a thread running pfnEntry(pArg) into *pThread when *pThread is 0;
// false when it exists already or cannot be created (*pThread stays 0).
bool CreateWindowThread(pthread_t *pThread, void *(*pfnEntry)(void *), void *pArg);

// Joins the thread when *pThread is not 0 and sets it to 0.
void JoinWindowThread(pthread_t *pThread);

// Sleeps nMs in steps of nStepUs while fnGoOn holds; false when it stopped
// holding before the time was up.
bool SleepWhile(const std::function<bool()> &fnGoOn, int nMs, int nStepUs);
