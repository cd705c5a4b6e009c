// Reads the scheduling weight of this process's threads by name, and whether
// the process may raise a thread's weight at all: for the tests of the
// threads whose timing the outputs depend on.
#pragma once

#include "foundation/thread_priority.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// The nice values of this process's threads called strName.
inline std::vector<int> NiceOfThreadsNamed(const std::string &strName)
{
    std::vector<int> vecNice;
    DIR *pDir = opendir("/proc/self/task");
    if (!pDir)
        return vecNice;
    while (const dirent *pEntry = readdir(pDir)) {
        if (pEntry->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + pEntry->d_name + "/comm");
        std::string strComm;
        if (!std::getline(comm, strComm) || strComm != strName)
            continue;
        errno = 0;
        const int nNice = getpriority(PRIO_PROCESS, static_cast<id_t>(std::stoi(pEntry->d_name)));
        if (errno == 0)
            vecNice.push_back(nNice);
    }
    closedir(pDir);
    return vecNice;
}

// Whether this process may raise a thread's weight to TIMING_THREAD_NICE
// (root, CAP_SYS_NICE or room under RLIMIT_NICE); tried on a thread of its
// own, directly, so that a RaiseTimingThread that does nothing cannot make
// the tests skip.
inline bool MayRaiseTimingThread()
{
    bool bRaised = false;
    std::thread probe([&bRaised] {
        const id_t nTid = static_cast<id_t>(syscall(SYS_gettid));
        bRaised = setpriority(PRIO_PROCESS, nTid, TIMING_THREAD_NICE) == 0;
    });
    probe.join();
    return bRaised;
}

// Why a thread's raised weight cannot be told here (empty: it can): the
// process may not raise a thread's weight, or runs at that weight or above
// already. Either way a thread that never asked for the raise would show the
// weight expected of it.
inline std::string WhyTimingThreadRaiseUntellable()
{
    const int nOwnNice = getpriority(PRIO_PROCESS, 0);
    if (nOwnNice <= TIMING_THREAD_NICE)
        return "the process already runs at nice " + std::to_string(nOwnNice) + ", at or above the raised " +
               std::to_string(TIMING_THREAD_NICE);
    if (!MayRaiseTimingThread())
        return "raising the priority is not allowed here (no CAP_SYS_NICE, no room under RLIMIT_NICE)";
    return std::string();
}

// Skips the calling test where a raised weight cannot be told (above), and
// says why.
#define SKIP_UNLESS_TIMING_THREAD_RAISE_SHOWS()                                                                     \
    do {                                                                                                           \
        const std::string strWhyNot = WhyTimingThreadRaiseUntellable();                                           \
        if (!strWhyNot.empty())                                                                                    \
            GTEST_SKIP() << strWhyNot << ": the timing thread's weight cannot show whether it raised itself";   \
    } while (false)

// The nice values of the threads called strName once exactly one of them has
// nExpected (the thread raises itself as it starts), or as they are after
// about two seconds.
inline std::vector<int> WaitForThreadNice(const std::string &strName, int nExpected)
{
    std::vector<int> vecNice;
    for (int i = 0; i < 2000; ++i) {
        vecNice = NiceOfThreadsNamed(strName);
        if (vecNice.size() == 1 && vecNice[0] == nExpected)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return vecNice;
}

// The one thread called strName runs at the raised weight.
inline void ExpectRaisedTimingThread(const std::string &strName)
{
    const std::vector<int> vecNice = WaitForThreadNice(strName, TIMING_THREAD_NICE);
    ASSERT_EQ(1u, vecNice.size()) << "one thread " << strName;
    EXPECT_EQ(TIMING_THREAD_NICE, vecNice[0]) << strName;
}
