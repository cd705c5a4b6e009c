/*
 * Reads per-thread scheduler figures from each entry of /proc/self/task, namely the schedstat line
 * and the comm name, and the whole process's CPU time from getrusage. The per-thread reader picks
 * one schedstat field by index and returns it by thread id. The by-name variants sum that value
 * over threads that share a name.
 */
#include "thread_cpu.h"

#include <dirent.h>
#include <sys/resource.h>

#include <fstream>
#include <sstream>

namespace {

std::string ReadLine(const std::string &strPath)
{
    std::ifstream file(strPath);
    std::string strLine;
    // A file that cannot be opened, such as one of a thread that has just ended, yields an empty
    // string.
    std::getline(file, strLine);
    return strLine;
}

// Field nField (0-based) of every thread's schedstat (nanoseconds on a CPU,
// then waiting for one, then time slices), by thread id.
std::map<int, TASK_CPU> ReadTaskSchedField(int nField)
{
    std::map<int, TASK_CPU> mapTasks;
    DIR *pDir = opendir("/proc/self/task");
    if (!pDir)
        return mapTasks;
    while (const dirent *pEntry = readdir(pDir)) {
        // Skips the . and .. entries.
        if (pEntry->d_name[0] == '.')
            continue;
        const std::string strTask = std::string("/proc/self/task/") + pEntry->d_name;
        std::istringstream stat(ReadLine(strTask + "/schedstat"));
        const std::string strName = ReadLine(strTask + "/comm");
        unsigned long long llValue = 0;
        int nRead = 0;
        // Reads fields up to and including nField, so llValue ends as that field. For nField 1,
        // the first read takes the CPU time and the second the wait time, and the loop stops with
        // nRead at 2.
        while (nRead <= nField && stat >> llValue)
            ++nRead;
        if (nRead <= nField || strName.empty())
            continue; // the thread ended meanwhile
        mapTasks[std::stoi(pEntry->d_name)] = TASK_CPU{strName, llValue};
    }
    closedir(pDir);
    return mapTasks;
}

// The same, summed by thread name.
std::map<std::string, unsigned long long> ReadThreadSchedField(int nField)
{
    std::map<std::string, unsigned long long> mapValues;
    for (const auto &entry : ReadTaskSchedField(nField))
        mapValues[entry.second.strName] += entry.second.llCpuNs;
    return mapValues;
}

} // namespace

std::map<int, TASK_CPU> ReadTaskCpuNs()
{
    return ReadTaskSchedField(0);
}

std::map<std::string, unsigned long long> ReadThreadCpuNs()
{
    return ReadThreadSchedField(0);
}

std::map<std::string, unsigned long long> ReadThreadWaitNs()
{
    return ReadThreadSchedField(1);
}

unsigned long long ReadProcessCpuNs()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    // Seconds and microseconds are summed separately. A microsecond sum over a million still comes
    // out right because the seconds are scaled to microseconds before both are added.
    const unsigned long long llUs =
        static_cast<unsigned long long>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000ULL +
        static_cast<unsigned long long>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    return llUs * 1000ULL;
}
