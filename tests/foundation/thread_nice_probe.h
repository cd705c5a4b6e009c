// Reads the scheduling weight of this process's threads by name, and whether
// the process may raise a thread's weight at all: for the tests of the
// threads whose timing the outputs depend on.
#pragma once

#include "foundation/thread_priority.h"

#include <sys/resource.h>

#include <dirent.h>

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

// Whether this process may raise a thread's weight (root, CAP_SYS_NICE or
// room under RLIMIT_NICE); tried on a thread of its own.
inline bool MayRaiseTimingThread()
{
    bool bRaised = false;
    std::thread probe([&bRaised] { bRaised = RaiseTimingThread(); });
    probe.join();
    return bRaised;
}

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
