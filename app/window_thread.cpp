/*
 * Wraps pthread creation and joining around a zero id meaning no thread, and sleeps in short steps
 * so a stop request is noticed within one step.
 */
#include "app/window_thread.h"

#include <algorithm>
#include <chrono>
#include <thread>

bool CreateWindowThread(pthread_t *pThread, void *(*pfnEntry)(void *), void *pArg)
{
    // A non-zero id means a thread is already held, so a second create is refused rather than
    // losing the first id.
    if (nullptr == pThread || 0 != *pThread)
        return false;
    pthread_t thread = 0;
    if (0 != pthread_create(&thread, nullptr, pfnEntry, pArg))
        return false;
    *pThread = thread;
    return true;
}

void JoinWindowThread(pthread_t *pThread)
{
    if (nullptr == pThread || 0 == *pThread)
        return;
    pthread_join(*pThread, nullptr);
    *pThread = 0;
}

bool SleepWhile(const std::function<bool()> &fnGoOn, int nMs, int nStepUs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
    while (fnGoOn()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            end - now, std::chrono::microseconds(nStepUs)));
    }
    return false;
}
