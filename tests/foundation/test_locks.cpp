/*
 * Checks that CAutoLock holds a CMutexLock for exactly its scope and that CSemphoreObject starts
 * at zero and lets one wait through per post.
 */
#include "foundation/mutex_lock.h"
#include "foundation/semphore_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

TEST(AutoLock, ScopesKeepAReadModifyWriteWhole)
{
    CMutexLock mutexLock;
    long lCounter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                CAutoLock lock(mutexLock);
                // The read and the write are separate steps, so any update lost outside the lock
                // would leave the total below 4 × 20000 = 80000.
                const long lValue = lCounter;
                lCounter = lValue + 1;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(lCounter, 80000);
}

TEST(AutoLock, ReleasesAtTheEndOfItsScope)
{
    CMutexLock mutexLock;
    {
        CAutoLock lock(mutexLock);
    }
    // A second holder on another thread gets the lock at once.
    std::atomic<bool> bEntered{false};
    // If the first scope had not released the lock, this thread would block and join would never
    // return.
    std::thread other([&] {
        CAutoLock lock(mutexLock);
        bEntered = true;
    });
    other.join();
    EXPECT_TRUE(bEntered);

    mutexLock.Lock();
    mutexLock.UnLock();
}

TEST(SemphoreObject, AWaitTakesOnePostAndBlocksWithoutOne)
{
    CSemphoreObject semphore;
    std::atomic<int> nTaken{0};
    std::thread waiter([&] {
        for (int i = 0; i < 3; ++i) {
            semphore.WaitSemphore();
            ++nTaken;
        }
    });
    // The pause gives the waiter time to block; a take before any post would show as a nonzero
    // count.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(nTaken, 0) << "the count starts at 0";
    semphore.PostSemphore();
    semphore.PostSemphore();
    while (nTaken < 2)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(nTaken, 2) << "two posts, two waits";
    semphore.PostSemphore();
    waiter.join();
    EXPECT_EQ(nTaken, 3);
}
